#include "quorpkg/events.h"
#include "quorpkg/icons.h"
#include "quorpkg/modules.h"
#include "quorpkg/operation.h"
#include "quorpkg/server.h"
#include "quorpkg/tool.h"
#include "quorpkg/units.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/store.h"
#include "support/units.h"
#include "tool/script_limits.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/task.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <unistd.h>

namespace test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kLock = "/var/cache/quorpkg/lock/victim.lock";

// Runs commands as the account of a package, as its daemon would once someone has taken it over.
std::string AsAccount(const std::string& account, const std::string& command)
{
    return "setpriv --reuid=" + account + " --regid=$(id -g " + account + ") --init-groups " + command;
}

bool Succeeded(const QUORPackageOperation::OperationContext& context)
{
    EXPECT_FALSE(context.HasError()) << context.GetData();
    return !context.HasError();
}

bool Start(const std::string& name)
{
    return Succeeded(*QUORPackageOperation::StartPackages({name}, "start", "enu", ""));
}

bool Stop(const std::string& name)
{
    return Succeeded(*QUORPackageOperation::StopPackages({name}, "stop", "enu", ""));
}

// A body that never ends for as long as anyone reads it: a file of a tebibyte that takes no room.
std::string EndlessFile()
{
    Shell("truncate -s 1T /tmp/endless");
    return "/tmp/endless";
}

TEST(Runtime, AnotherPackagesAccountCannotHoldAPackagesLock)
{
    Install(TestPackage("victim"));
    Install(TestPackage("mallory"));
    // A lock file as anyone could open it, taken by the other account before root narrowed it.
    Shell("chmod 0644 " + kLock);
    WriteScript("/tmp/take", "exec flock -n \"$1\" sh -c 'touch /tmp/held; exec sleep 1000'");
    Shell(AsAccount("mallory", "/tmp/take " + kLock) + " >/dev/null 2>&1 &");
    ASSERT_TRUE(WaitUntil([] { return Exists("/tmp/held"); }));

    EXPECT_FALSE(QUORPackageTemp::IsPackageLocked("victim"));
    EXPECT_TRUE(Stop("victim"));
    EXPECT_TRUE(Start("victim"));
    EXPECT_TRUE(IsPackageActive("victim"));
    EXPECT_EQ(OwnerOf(kLock), "root:root");
    EXPECT_EQ(ModeOf(kLock), 0600U);
    EXPECT_NE(TryShell(AsAccount("mallory", "flock -n " + kLock + " true")).status, 0);
    EXPECT_NE(TryShell(AsAccount("victim", "flock -n " + kLock + " true")).status, 0);
}

TEST(Runtime, FixedNamesInTmpThatAnotherAccountTookDoNotStopAPackage)
{
    Install(TestPackage("victim"));
    Install(TestPackage("mallory"));
    WriteFile("/etc/precious", "keep", 0600);
    ASSERT_TRUE(Stop("victim"));

    Shell(AsAccount("mallory", "sh -c 'mkdir -p /tmp/quorpkgctl.tmp-victim/sub /tmp/quorpkgmgr.log-victim && "
                               "touch /tmp/quorpkgctl.tmp-victim/sub/file'"));
    EXPECT_TRUE(Start("victim"));
    EXPECT_TRUE(IsPackageActive("victim"));

    Shell(AsAccount("mallory", "ln -sfn /etc/precious /tmp/quorpkgctl.tmp-victim"));
    EXPECT_TRUE(Stop("victim"));
    EXPECT_FALSE(IsPackageActive("victim"));
    EXPECT_EQ(ReadText("/etc/precious"), "keep");

    // The upgrade's script reports its progress where it is told to, as its own user.
    Shell(AsAccount("mallory", "mkdir /tmp/install_progress_victim"));
    Install(TestPackage("victim", "2.0-1")
                .Script("postinst", "set -e; echo 50 >\"$QUORPKG_PKG_PROGRESS_PATH\"; "
                                    "stat -c '%U:%G %s' \"$QUORPKG_PKG_PROGRESS_PATH\" >/tmp/progress.seen"));
    EXPECT_EQ(ReadText("/tmp/progress.seen"), "victim:" + Shell("id -gn victim") + " 3\n");
}

TEST(Runtime, AStatusScriptThatNeverReturnsIsCutOff)
{
    Install(TestPackage("sleeper").Script("start-stop-status",
                                          "[ \"$1\" != status ] || [ ! -e /run/hang ] || "
                                          "{ sleep 1000 & exec sleep 1000; }"));
    Install(TestPackage("calm"));
    WriteFile("/run/hang", "");

    const Clock::time_point begin = Clock::now();
    Json::Value list;
    EXPECT_TRUE(Succeeded(*QUORPackageOperation::GetInstalledInfoList(true, "", "enu", {"status"}, list)));
    const Clock::duration waited = Clock::now() - begin;

    EXPECT_GE(waited, QUORPackageTool::kScriptQueryTimeLimit);
    EXPECT_LT(waited, QUORPackageTool::kScriptQueryTimeLimit + 10s);
    ASSERT_EQ(Each(list["packages"], "id"), (Strings{"calm", "sleeper"})) << list;
    EXPECT_EQ(list["packages"][0]["additional"]["status"], "running");
    EXPECT_EQ(list["packages"][1]["additional"]["status"], "stop");
    // The script's process group went with it, once its killed members are reaped.
    EXPECT_TRUE(WaitUntil([] { return TryShell("pgrep -u sleeper -x sleep").status == 1; }));
}

TEST(Runtime, AServerThatNeverStopsAnsweringAListFillsNoMemory)
{
    Store store;
    store.Serve(Store::kListPath, {.contentType = "application/json", .file = EndlessFile()});
    SystemLog log;
    const long before = PeakKiB();
    constexpr long kGrowthKiB = 256 * 1024;

    Json::Value list;
    const auto context = QUORPackageOperation::GetServerList(true, true, "enu", list);

    EXPECT_LT(PeakKiB() - before, kGrowthKiB);
    EXPECT_FALSE(list.isMember("packages") && !list["packages"].empty()) << list;
    EXPECT_TRUE(log.Contains("Failed to receive reply, more than"));
    EXPECT_EQ(Shell("find /var/cache/quorpkg/pkglist -type f 2>/dev/null || true"), "");
}

TEST(Runtime, AnArchiveLargerThanItsListSaysIsNotKept)
{
    Store store;
    const Json::Value entry = store.Offer(TestPackage("demo"));
    const std::string link = store.Serve("/endless.qbx", {.file = EndlessFile()});
    const unsigned long long size = entry["size"].asUInt64();
    std::string folder;
    ASSERT_TRUE(QUORPackageTool::PMSCreateDownloadTmpDir("/volume1", "demo", size, folder));
    QVX::Task task("@administrators", "@QUORPKG_DOWNLOAD_demo");
    ASSERT_TRUE(
        QUORPackageServer::InitDownload(&task, "demo", size, link.c_str(), folder.c_str(), false, getpid()));

    SystemLog log;
    std::string archive;
    EXPECT_FALSE(QUORPackageServer::DownloadPackage(&task, nullptr, "demo", link.c_str(), nullptr, false,
                                                    folder.c_str(), "enu", archive));
    EXPECT_TRUE(log.Contains("Failed to receive file, more than " + std::to_string(size) + " bytes"));
    EXPECT_EQ(QUORPackageServer::getResult(), QUORPackageTool::kErrTransfer);
    EXPECT_FALSE(Exists(folder));
    EXPECT_FALSE(Exists("/var/packages/demo"));
}

TEST(Runtime, DownloadsAndTheIconCacheRemoveOnlyTheirOwnFolders)
{
    for (const char* name : {"a", "b", "c"}) {
        WriteFile(std::string("/srv/keep/") + name + "/file", "keep");
    }
    const Strings kept{"a", "b", "c"};
    QVX::Task task("@administrators", "@QUORPKG_DOWNLOAD_demo");
    std::string archive;
    EXPECT_FALSE(QUORPackageServer::DownloadPackage(&task, nullptr, nullptr, "http://127.0.0.1:1/x", nullptr,
                                                    false, "/srv/keep", "enu", archive));
    EXPECT_EQ(List("/srv/keep"), kept);

    EXPECT_FALSE(
        QUORPackageServer::Install(&task, nullptr, nullptr, "demo", "/srv/keep", false, nullptr, "enu"));
    EXPECT_EQ(List("/srv/keep"), kept);

    // A stale task that names a folder elsewhere.
    ASSERT_TRUE(QUORPackageServer::InitDownload(&task, "demo", 1, "link", "/srv/keep", true, 0));
    EXPECT_FALSE(QUORPackageServer::IsInstalling("demo", true));
    EXPECT_EQ(List("/srv/keep"), kept);

    for (const char* icon : {"/srv/keep/a/icon", "/var/cache/pkglist.tmp/icon/../../../../srv/keep/a/icon"}) {
        QUORPackageTool::TryEvictOldServerImageCache(icon);
        EXPECT_EQ(List("/srv/keep"), kept) << icon;
    }
}

// The daemons of this number that run, each with the group of systemd's hierarchy that holds it.
Strings Daemons(const std::string& number)
{
    const std::string found = TryShell("for pid in $(pgrep -fx 'sleep " + number +
                                       "'); do sed -n 's/^0:://p' /proc/$pid/cgroup; done")
                                  .output;
    return found.empty() ? Strings{} : util::Split(found, "\n");
}

TEST(Runtime, NothingThatAPackagesScriptsLeftRunsOnceItIsStoppedOrRemoved)
{
    // Each script leaves a daemon behind, in a session of its own and away from its caller's group.
    const auto leave = [](const char* number) { return std::string("setsid sleep ") + number + " &"; };
    const TestPackage victim = TestPackage("victim")
                                   .Script("preinst", leave("2000"))
                                   .Script("postinst", leave("2001"))
                                   .Script("preuninst", leave("2002"))
                                   .Script("postuninst", leave("2003"));
    Install(victim);
    ASSERT_TRUE(WaitUntil([] { return !Daemons("2001").empty(); }));
    EXPECT_TRUE(Daemons("2001").at(0).starts_with("/victim.slice/")) << Daemons("2001").at(0);
    EXPECT_TRUE(Stop("victim"));
    EXPECT_EQ(Daemons("200[01]"), Strings{});

    EXPECT_TRUE(Start("victim"));
    EXPECT_EQ(CodeOf(TryUninstall("victim")), 0);
    EXPECT_EQ(Daemons("200[0-3]"), Strings{});

    // Also a package that never ran.
    Install(victim, {.startAfterInstall = false});
    ASSERT_TRUE(WaitUntil([] { return !Daemons("2001").empty(); }));
    EXPECT_EQ(CodeOf(TryUninstall("victim")), 0);
    EXPECT_EQ(Daemons("200[0-3]"), Strings{});
}

// The scripts of an upgrade share the package's scope, also those after the stop that ended it; when the
// upgrade is over, nothing of it is left running there.
TEST(Runtime, EveryScriptOfAnUpgradeRunsInAScopeOfThePackagesSlice)
{
    const std::string record = "/tmp/script-groups";
    const auto recorded = [&](const std::string& version) {
        TestPackage package("victim", version);
        for (const char* script :
             {"preinst", "postinst", "preupgrade", "postupgrade", "preuninst", "postuninst"}) {
            package.Script(script, "sed -n 's/^0:://p' /proc/self/cgroup >>" + record);
        }
        return package;
    };
    Install(recorded("1"));
    ASSERT_TRUE(Start("victim"));
    Shell("rm -f " + record);

    EXPECT_EQ(CodeOf(TryInstall(recorded("2").Pack())), 0);
    const Strings groups = ReadLines(record);
    ASSERT_EQ(groups.size(), 6U) << util::Join(groups, "\n");
    for (const std::string& group : groups) {
        EXPECT_TRUE(group.starts_with("/victim.slice/quorpkg-shared-")) << group;
    }
    // Nothing stops the package between the new version's preinst, postinst and postupgrade.
    EXPECT_EQ(std::set(groups.end() - 3, groups.end()).size(), 1U) << util::Join(groups, "\n");
    EXPECT_TRUE(WaitUntil(
        [] { return TryShell("cat /sys/fs/cgroup/victim.slice/quorpkg-*/cgroup.procs").output.empty(); }));
}

TEST(Runtime, AnUninstallWhoseStopFailsLeavesThePackageInstalledAndRunning)
{
    Install(TestPackage("db"));
    ASSERT_TRUE(IsPackageActive("db"));
    // The stop cannot hand the operation over to the package's unit.
    const std::string handOver = util::DirName(QUORPackageTool::Service::GetUnitEnvPath("db"));
    Shell("mkdir -p " + handOver + " && mount -t tmpfs -o ro,mode=0700 none " + handOver);

    const Json::Value refused = TryUninstall("db");
    EXPECT_EQ(CodeOf(refused), 273) << refused;
    EXPECT_TRUE(Exists("/var/packages/db/INFO"));
    EXPECT_TRUE(IsPackageActive("db"));

    Shell("umount " + handOver);
    EXPECT_EQ(CodeOf(TryUninstall("db")), 0);
    EXPECT_FALSE(Exists("/var/packages/db"));
    EXPECT_FALSE(IsPackageActive("db"));
}

TEST(Runtime, RootReadsNoUiConfigurationThroughALinkNorWithoutEnd)
{
    const std::string config = "/var/packages/app/target/ui/config";
    Install(TestPackage("app")
                .Info("qvxuidir", "ui")
                .Info("qvxappname", "App")
                .Payload("ui/config", R"({"a.js": {"Mine": {"type": 1}}})"));
    // Any later install or uninstall builds the registry's views anew.
    const auto apps = [] {
        QUORPackageCore::Modules::getPackageEventService().emit(QUORPackageCore::kEventRegistered,
                                                                J(R"({"package": "other"})"));
        Json::Value info;
        QUORPackageOperation::GetInstalledInfo(true, "", "enu", {"qvx_apps"}, info, "app");
        return info["additional"]["qvx_apps"].asString();
    };
    ASSERT_EQ(apps(), "App Mine");

    // The account links its file to root's own.
    WriteFile("/etc/secret.json", R"({"x": {"SecretName": {"type": 1}}})", 0600);
    Shell(AsAccount("app", "ln -sfn /etc/secret.json " + config));
    EXPECT_EQ(apps(), "App");
    EXPECT_EQ(TryShell("grep -rl SecretName /var/cache/quorpkg").output, "");

    // A file of 3 GiB that takes no room.
    Shell(AsAccount("app", "sh -c 'rm " + config + " && truncate -s 3G " + config + "'"));
    const long before = PeakKiB();
    EXPECT_EQ(apps(), "App");
    EXPECT_LT(PeakKiB() - before, 256 * 1024);
}

} // namespace
} // namespace test
