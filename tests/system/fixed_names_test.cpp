#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "quorpkg/operation.h"
#include "quorpkg/start_stop.h"
#include "quorpkg/tool.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/units.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace test {
namespace {

// An ordinary local user of the machine, who may write wherever everyone may.
std::string AsLocalUser(const std::string& commands)
{
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '" + commands + "'";
}

// More folders, each inside the last, than this process may hold descriptors.
constexpr rlim_t kDescriptorLimit = 1024;
void PlantNest(const std::string& path)
{
    const rlimit limit{kDescriptorLimit, kDescriptorLimit};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    Shell(AsLocalUser("mkdir " + path + " && cd " + path + " && i=0 && while [ $i -lt " +
                      std::to_string(kDescriptorLimit + 100) + " ]; do mkdir d && cd d && i=$((i+1)); done"));
}

// The scripts' entries of a start, with what each said.
Json::Value StartScripts(const std::string& name)
{
    QUORPackageOperation::OperationContext context;
    EXPECT_TRUE(QUORPackageCore::Modules::getPackageStartStopService().StartStopPackageByName(
        "admin", "enu", name, true, QUORPackageTool::kTypeStart, {}, context))
        << context.GetData();
    return context.GetData("scripts");
}

TEST(FixedNames, ANestOfFoldersInTmpStopsNoInstallStartOrStop)
{
    PlantNest("/tmp/quorpkg");
    PlantNest("/tmp/quorpkgctl.tmp-victim");
    Install(TestPackage("victim"));

    EXPECT_FALSE(QUORPackageOperation::StopPackages({"victim"}, "stop", "enu", "")->HasError());
    EXPECT_FALSE(IsPackageActive("victim"));
    EXPECT_FALSE(QUORPackageOperation::StartPackages({"victim"}, "start", "enu", "")->HasError());
    EXPECT_TRUE(IsPackageActive("victim"));
}

TEST(FixedNames, ALocalUserCannotSpeakForAPackagesScript)
{
    const std::string script = "if [ $1 = start ] && [ -e /tmp/armed ]; then touch /tmp/running; "
                               "while [ ! -e /tmp/attacked ]; do sleep 0.1; done; "
                               "echo -n mine >>\"$QUORPKG_TEMP_LOGFILE\"; fi; ";
    Install(Controlled("victim", script));
    ASSERT_FALSE(QUORPackageOperation::StopPackages({"victim"}, "stop", "enu", "")->HasError());

    // The user takes the name before the script runs, and tries again while it runs.
    const std::string path = QUORPackageTool::ScriptMessagePath("victim");
    TryShell(AsLocalUser("echo planted >" + path + " && chmod 666 " + path));
    const std::string attack =
        "echo forged >" + path + "; rm -rf " + path + "; echo forged >" + path + "; touch /tmp/attacked";
    WriteFile("/tmp/armed", "");
    Shell("(while [ ! -e /tmp/running ]; do sleep 0.1; done; " + AsLocalUser(attack) + ") >/dev/null 2>&1 &");

    EXPECT_EQ(StartScripts("victim"), J(R"([{"type": "start", "code": 0, "message": "mine"}])"));
    EXPECT_TRUE(Exists("/tmp/attacked"));
}

TEST(FixedNames, ALocalUsersProgressFileIsNoPackagesProgress)
{
    const std::string path = QUORPackageTool::PMSGetProgressPath("victim");
    EXPECT_NE(TryShell(AsLocalUser("mkdir -p " + path + "/d && touch " + path + "/d/f")).status, 0);
    Install(TestPackage("victim").Script("postinst",
                                         "echo 50 >\"$QUORPKG_PKG_PROGRESS_PATH\" && stat -c %U:%G "
                                         "\"$QUORPKG_PKG_PROGRESS_PATH\" >/tmp/progress.owner"));
    EXPECT_EQ(ReadText("/tmp/progress.owner"), "victim:" + Shell("id -gn victim") + "\n");

    // Nor can the user put a file in its place, read here or by a process that made none.
    for (const char* name : {"victim", "other"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(TryShell(AsLocalUser("echo 99 >" + QUORPackageTool::PMSGetProgressPath(name))).status, 0);
        EXPECT_EQ(QUORPackageTool::PMSGetProgress(name), -1.0);
    }
}

TEST(FixedNames, AskingWhetherPackagesAreLockedLeavesNoFiles)
{
    Install(TestPackage("demo"));
    const Strings before = List("/var/cache/quorpkg/lock");
    for (int index = 0; index < 200; ++index) {
        EXPECT_FALSE(QUORPackageTemp::IsPackageLocked("absent" + std::to_string(index)));
    }
    EXPECT_EQ(List("/var/cache/quorpkg/lock"), before);

    const Holder holder([] { return QUORPackageCore::Modules::getPackageLock().LockByName("demo"); });
    EXPECT_TRUE(QUORPackageTemp::IsPackageLocked("demo"));
}

TEST(FixedNames, AskingForTheInstalledListInEveryLanguageLeavesFewFiles)
{
    Install(TestPackage("demo"));
    for (int index = 0; index < 200; ++index) {
        Json::Value list;
        EXPECT_FALSE(
            QUORPackageOperation::GetInstalledInfoList(false, "", "l" + std::to_string(index), {}, list)
                ->HasError());
        EXPECT_EQ(Each(list["packages"], "id"), Strings{"demo"});
    }
    EXPECT_LE(List("/var/cache/quorpkg/pkglist").size(), 64U);
}

TEST(PackageLog, StaysBoundedWhileADaemonThatAScriptLeftWritesIntoIt)
{
    const std::string log = "/var/log/packages/chatty.log";
    const std::size_t written = 3 * QUORPackageTool::kPackageLogLimit;
    Install(Controlled("chatty", "if [ $1 = start ]; then (head -c " + std::to_string(written) +
                                     " /dev/zero | tr '\\0' x | fold -w 99; echo; echo last words) & fi; "));
    ASSERT_TRUE(WaitUntil([&] { return Shell("tail -n 1 " + log) == "last words"; }));
    EXPECT_LE(std::stoul(Shell("stat -c %s " + log)), QUORPackageTool::kPackageLogLimit);
    // What it keeps is the latest part.
    EXPECT_EQ(Shell("grep -c 'start chatty 1.0-1 Begin' " + log + " || true"), "0");
    EXPECT_TRUE(QUORPackageOperation::StopPackages({"chatty"}, "stop", "enu", "")->GetErrorCode() == 0);
    EXPECT_EQ(Shell("tail -n 1 " + log + " | cut -f 2"),
              "stop chatty 1.0-1 End /var/packages/chatty/scripts/start-stop-status stop ret=[0]");
}

} // namespace
} // namespace test
