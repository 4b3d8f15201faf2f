#include "quorpkg/errcode.h"
#include "quorpkg/operation.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace test {
namespace {

using namespace std::chrono_literals;

std::string OwnService(const std::string& name, const std::string& lines)
{
    return "[Service]\nUser=" + name + "\nGroup=" + name + "\n" + lines;
}

// Attack: each unit of a stranger's package takes seconds to stop, and its removal stopped one after another
// under the global lock, so that every other install meanwhile was refused. They stop together: the removal
// holds the lock for the longest of them.
TEST(AttackBounds, AStrangersSlowUnitsHoldTheLockForOneStopAsAWhole)
{
    constexpr int kUnits = 5;
    constexpr auto kStop = 3s;
    const std::string service = OwnService("sluggard", "ExecStart=/bin/sleep 1000\nExecStop=/bin/sleep " +
                                                           std::to_string(kStop.count()) + "\n");
    TestPackage sluggard = Stranger("sluggard");
    std::string units;
    for (int unit = 1; unit <= kUnits; ++unit) {
        const std::string name = "pkg-sluggard@" + std::to_string(unit) + ".service";
        sluggard.Conf("systemd/" + name, service);
        units += " " + name;
    }
    ASSERT_EQ(InstallFromQbx(sluggard)["success"], true);
    Shell("systemctl daemon-reload && systemctl start" + units);

    const auto begun = std::chrono::steady_clock::now();
    ChildProcess removal([] { return CodeOf(TryUninstall("sluggard")); });
    // One stop with room to spare, where one unit after another would take more than four.
    std::this_thread::sleep_until(begun + 2 * kStop + 2s);
    const Json::Value other = TryInstall(TestPackage("neighbour").Pack(), Unbooted());
    EXPECT_NE(CodeOf(other), QUORPackageTool::kErrLockBusy) << other;
    EXPECT_EQ(other["success"], true) << other;

    EXPECT_EQ(removal.Wait(), 0);
    EXPECT_NE(TryShell("pgrep -u sluggard").status, 0);
}

} // namespace
} // namespace test
