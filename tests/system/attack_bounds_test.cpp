#include "quorpkg/context.h"
#include "quorpkg/errcode.h"
#include "quorpkg/modules.h"
#include "quorpkg/operation.h"
#include "quorpkg/start_stop.h"
#include "quorpkg/tool.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "support/units.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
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

// Local users who take these names again as soon as they are free, some as folders, some as files of their
// own that say "planted", until the last of them goes.
using Squatters = std::vector<std::unique_ptr<ChildProcess>>;
Squatters Squat(const Strings& paths)
{
    const std::string names = " " + util::Join(paths, " ");
    Squatters squatters;
    for (const char* take : {"mkdir", "open F, q(>), \\$_ and print F q(planted) and close F"}) {
        for (int squatter = 0; squatter < 3; ++squatter) {
            squatters.push_back(std::make_unique<ChildProcess>([take, names] {
                return TryShell(AsLocalUser(std::string("exec perl -e \"while (1) { ") + take +
                                            " for @ARGV }\"" + names))
                    .status;
            }));
        }
    }
    return squatters;
}

// What each script of an operation said.
std::multiset<std::string> MessagesOf(const Json::Value& outcome)
{
    std::multiset<std::string> messages;
    for (const Json::Value& script : outcome["scripts"]) {
        messages.insert(script["message"].asString());
    }
    return messages;
}

Json::Value StartOrStop(const std::string& name, bool start)
{
    QUORPackageOperation::OperationContext context;
    QUORPackageCore::Modules::getPackageStartStopService().StartStopPackageByName(
        "admin", "enu", name, start, start ? QUORPackageTool::kTypeStart : QUORPackageTool::kTypeStop, {},
        context);
    return context.GetData();
}

// Attack: a local user keeps taking the names in /tmp at which root made the files that a package's scripts
// report their message and progress in, and its own folder for an archive's INFO. Root gave up after a few
// rounds, so that the install failed or the script could not report, and then read the user's file back as
// the script's message.
TEST(AttackBounds, ALocalUserTakingEveryNameInTmpFailsNoInstallAndSpeaksForNoScript)
{
    const std::string report = "set -e; [ -z \"$QUORPKG_PKG_PROGRESS_PATH\" ] || echo 50 "
                               ">\"$QUORPKG_PKG_PROGRESS_PATH\"; printf mine >\"$QUORPKG_TEMP_LOGFILE\"";
    const auto victim = [&report](const char* version) {
        TestPackage package("victim", version);
        for (const char* script :
             {"preinst", "postinst", "preupgrade", "postupgrade", "preuninst", "postuninst"}) {
            package.Script(script, report);
        }
        return package.Script("start-stop-status", "[ $1 = status ] || { " + report + "; }");
    };
    const std::string first = victim("1.0-1").Pack();
    const std::string second = victim("2.0-1").Pack();
    const Squatters squatters =
        Squat({"/tmp/quorpkgmgr.log-victim", "/tmp/install_progress_victim", "/tmp/quorpkg",
               "/volume1/@tmp/pkginstall", "/volume1/@tmp/quorpkg.tmp"});

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const struct {
            const char* step;
            std::function<Json::Value()> run;
        } steps[] = {
            {"install", [&] { return TryInstall(first); }},
            {"upgrade", [&] { return TryInstall(second); }},
            {"stop", [] { return StartOrStop("victim", false); }},
            {"start", [] { return StartOrStop("victim", true); }},
            {"uninstall", [] { return TryUninstall("victim"); }},
        };
        for (const auto& [step, run] : steps) {
            SCOPED_TRACE(step);
            const Json::Value outcome = run();
            EXPECT_EQ(CodeOf(outcome), 0) << outcome;
            const std::multiset<std::string> messages = MessagesOf(outcome);
            EXPECT_FALSE(messages.empty()) << outcome;
            EXPECT_EQ(messages.count("mine"), messages.size()) << outcome;
        }
    }
}

// Attack: a local user keeps taking the names in the volume's temporary folder at which root makes the folder
// for a package's download, so that root gave up after one round and the download failed.
TEST(AttackBounds, ALocalUserTakingTheNamesOfADownloadFolderFailsNoDownload)
{
    const Squatters squatters = Squat({"/volume1/@tmp/@quorpkg", "/volume1/@tmp/@quorpkg/@download",
                                       "/volume1/@tmp/@quorpkg/@download/victim"});
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::string folder;
        ASSERT_TRUE(QUORPackageTool::PMSCreateDownloadTmpDir("/volume1", "victim", 1000, folder));
        EXPECT_EQ(folder, "/volume1/@tmp/@quorpkg/@download/victim");
        EXPECT_EQ(Shell("stat -c %U:%a /volume1/@tmp/@quorpkg /volume1/@tmp/@quorpkg/@download " + folder +
                        " | sort -u"),
                  "root:1777");
        Shell("mv /volume1/@tmp/@quorpkg /volume1/@tmp/.gone" + std::to_string(round));
    }
}

} // namespace
} // namespace test
