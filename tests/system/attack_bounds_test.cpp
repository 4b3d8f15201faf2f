#include "quorpkg/errcode.h"
#include "quorpkg/operation.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace test {
namespace {

using namespace std::chrono_literals;

std::string OwnService(const std::string& name, const std::string& lines)
{
    return "[Service]\nUser=" + name + "\nGroup=" + name + "\n" + lines;
}

// An ordinary local user of the machine, who may write wherever everyone may.
std::string AsLocalUser(const std::string& commands)
{
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '" + commands + "'";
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

// Attack: a local user keeps taking the names in /tmp at which root used to hand a package's operation over
// to its unit and its scripts, so that root gave up making its file there and the start or stop failed.
TEST(AttackBounds, ALocalUserTakingEveryNameInTmpFailsNoStartOrStop)
{
    Install(TestPackage("victim"));
    std::string names;
    for (const char* name : {"quorpkgctl.tmp-victim", "quorpkgmgr.log-victim", "install_progress_victim",
                             "quorpkg", "notify.config.lock"}) {
        names += std::string(" /tmp/") + name;
    }
    // Several at once, each taking the names again as soon as they are free.
    std::vector<std::unique_ptr<ChildProcess>> squatters;
    for (int squatter = 0; squatter < 4; ++squatter) {
        squatters.push_back(std::make_unique<ChildProcess>([&names] {
            return TryShell(AsLocalUser("exec perl -e \"while (1) { mkdir for @ARGV }\"" + names)).status;
        }));
    }
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const auto stopped = QUORPackageOperation::StopPackages({"victim"}, "stop", "enu", "");
        EXPECT_FALSE(stopped->HasError()) << stopped->GetData();
        const auto started = QUORPackageOperation::StartPackages({"victim"}, "start", "enu", "");
        EXPECT_FALSE(started->HasError()) << started->GetData();
    }
    EXPECT_TRUE(IsPackageActive("victim"));
}

} // namespace
} // namespace test
