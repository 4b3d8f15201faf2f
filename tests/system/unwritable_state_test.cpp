#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "quorpkg/operation.h"
#include "quorpkg/package_manager.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;

// The lock files exist beforehand, so that only the cached views cannot be written.
void MakeCacheReadOnly(const Strings& lockedNames)
{
    for (const std::string& name : lockedNames) {
        const Holder lock([&name] { return Modules::getPackageLock().LockByName(name); });
    }
    std::string dependers;
    QUORPackageTool::PackageManager::arePackagesDepended("demo", "enu", dependers);
    Json::Value list;
    QUORPackageOperation::GetInstalledInfoList(false, "", "enu", {}, list);
    Shell(
        "mount --bind /var/cache/quorpkg /var/cache/quorpkg && mount -o remount,bind,ro /var/cache/quorpkg");
}

TEST(InstalledViews, AReadOnlyCacheDoesNotHideADependerFromAnUninstall)
{
    Install(TracedPackage("demo", "1"));
    const std::string app = TracedPackage("app", "1").Info("install_dep_packages", "demo").Pack();
    MakeCacheReadOnly({"app", "demo"});

    if (TryInstall(app)["success"] == true) {
        EXPECT_EQ(CodeOf(TryUninstall("demo")), 268);
    }
    EXPECT_FALSE(Exists("/var/packages/app/INFO") && !Exists("/var/packages/demo/INFO"));
}

TEST(InstalledViews, AReadOnlyCacheDoesNotListAnUninstalledPackage)
{
    Install(TracedPackage("demo", "1"));
    MakeCacheReadOnly({"demo"});

    ASSERT_EQ(TryUninstall("demo")["success"], true);
    EXPECT_TRUE(InOtherProcess([] {
        Json::Value list;
        QUORPackageOperation::GetInstalledInfoList(false, "", "enu", {}, list);
        return list["packages"].empty();
    }));
}

// A stop that reports a failure has left the package running.
TEST(ReadOnlyRegistry, AStopSucceedsOrLeavesThePackageRunning)
{
    Install(TracedPackage("demo", "1"));
    Shell("mount --bind /var/packages /var/packages && mount -o remount,bind,ro /var/packages");

    const Outcome stop = TryShell("quorpkg stop demo");
    EXPECT_EQ(stop.status == 0, !IsPackageActive("demo")) << stop.output;
}

// Nothing of a start or stop begins that the read-only registry would leave halfway, whether the library or
// systemd asks for it.
TEST(ReadOnlyRegistry, AStartOrStopRunsNoStepOfThePackage)
{
    Install(TracedPackage("demo", "1"));
    Install(TracedPackage("app", "1").Info("install_dep_packages", "demo"));
    Shell("quorpkg stop app");
    TakeSteps();
    Shell("mount --bind /var/packages /var/packages && mount -o remount,bind,ro /var/packages");

    EXPECT_NE(TryShell("quorpkg stop demo").status, 0);
    EXPECT_TRUE(IsPackageActive("demo"));
    EXPECT_NE(TryShell("quorpkg start app").status, 0);
    EXPECT_NE(TryShell("systemctl start pkgctl-app").status, 0);
    EXPECT_FALSE(IsPackageActive("app"));
    EXPECT_EQ(TakeSteps(), Strings{});
}

// The volume turned read-only while the package was removed: nothing reports it gone while its payload stays,
// and once the fault is cleared the repeat removes it all.
TEST(ReadOnlyVolume, AnUninstallThatLeavesThePayloadFailsAndItsRepeatRemovesIt)
{
    Install(TracedPackage("demo", "1"));
    PauseAt("demo 1 preuninst");
    ChildProcess uninstall([] { return CodeOf(TryUninstall("demo")); });
    ASSERT_TRUE(WaitUntil(IsPaused));
    Shell("mount --bind /volume1 /volume1 && mount -o remount,bind,ro /volume1");
    PauseAt("");
    EXPECT_EQ(uninstall.Wait(), QUORPackageTool::kErrUninstallFailed % 256);
    Shell("umount /volume1");
    EXPECT_TRUE(Exists("/var/packages/demo/INFO"));

    EXPECT_EQ(CodeOf(TryUninstall("demo")), 0);
    EXPECT_FALSE(Exists("/volume1/@appstore/demo"));
    EXPECT_FALSE(Exists("/var/packages/demo"));
}

// Makes the folder read-only where it is.
std::string ReadOnly(const std::string& folder)
{
    return "mkdir -p " + folder + " && mount --bind " + folder + " " + folder +
           " && mount -o remount,bind,ro " + folder;
}

// A folder that an install cannot write, made so before it or while its preinst runs; what its outcome says,
// what the log says of that folder, and the cause that the outcome names beside its text.
struct UnwritableFolder {
    const char* folder;
    std::string before;
    std::string atPreinst;
    const char* outcome;
    const char* logged;
    Json::Value cause; ///< what the outcome names beside its text; null where nothing does
};

void PrintTo(const UnwritableFolder& row, std::ostream* out)
{
    *out << row.folder;
}

class UnwritableFolders : public testing::TestWithParam<UnwritableFolder> {};

TEST_P(UnwritableFolders, AnInstallLogsWhichOneFailedItAndWhy)
{
    const UnwritableFolder& row = GetParam();
    const std::string archive = TracedPackage("demo", "1").Pack();
    if (!row.before.empty()) {
        Shell(row.before);
    }
    SystemLog log;
    PauseAt(row.atPreinst.empty() ? "" : "demo 1 preinst");
    ChildProcess install([&] {
        WriteJson("/tmp/outcome", TryInstall(archive)["error"]);
        return 0;
    });
    if (!row.atPreinst.empty()) {
        ASSERT_TRUE(WaitUntil(IsPaused));
        Shell(row.atPreinst);
        PauseAt("");
    }
    EXPECT_EQ(install.Wait(), 0);
    const Json::Value outcome = ReadJson("/tmp/outcome");
    EXPECT_EQ(outcome["description"], row.outcome) << outcome;
    EXPECT_EQ(outcome["cause"], row.cause) << outcome;
    EXPECT_TRUE(log.Contains(row.logged)) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Each, UnwritableFolders,
    testing::Values(
        UnwritableFolder{
            "registry", "", ReadOnly("/var/packages"), "failed to install package",
            "Failed to stage the tree of demo, path=[/var/packages/@staged] err=[Read-only file system]",
            "path=[/var/packages/@staged] err=[Read-only file system]"},
        UnwritableFolder{"run", "", ReadOnly("/run"), "Failed to export unit env",
                         "Failed to export env file, path=[/run/quorpkg/unit-env/demo] "
                         "reason=[Read-only file system]",
                         "path=[/run/quorpkg/unit-env/demo] err=[Read-only file system]"},
        UnwritableFolder{
            "units", ReadOnly("/usr/local/lib/systemd/system"), "", "failed to acquire postinst worker",
            "Failed to write unit file, path=[/usr/local/lib/systemd/system/pkgctl-demo.service] "
            "reason=[Read-only file system]"},
        UnwritableFolder{"volume", "", ReadOnly("/volume1"), "failed to install package",
                         "Failed to run /bin/mkdir -p /volume1/@appstore/demo, status=[1]",
                         "path=[/volume1] err=[Read-only file system]"},
        UnwritableFolder{"volume_tmp", ReadOnly("/volume1/@tmp"), "",
                         "failed to mkdir for extraction dir, err=[Read-only file system]",
                         "Failed to make the extraction folder, path=[/volume1/@tmp/pkginstall] "
                         "err=[Read-only file system]",
                         "path=[/volume1/@tmp/pkginstall] err=[Read-only file system]"}),
    [](const auto& row) { return std::string(row.param.folder); });

} // namespace
} // namespace test
