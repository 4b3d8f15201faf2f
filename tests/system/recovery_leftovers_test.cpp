#include "quorpkg/context.h"
#include "quorpkg/install.h"
#include "quorpkg/modules.h"
#include "quorpkg/operation.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/start_stop.h"
#include "support/constraints.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace test {
namespace {

using namespace QUORPackageCore;

// /run keeps room for the install's own files but not the room that systemd keeps free for a reload: the
// refusal names systemd's folder, not only that the reload failed. systemd reloads for a unit that it has
// loaded, which another unit here wants, and that the upgrade changes.
TEST(RecoveryLeftovers, AReloadThatFindsNoRoomInRunNamesTheFolder)
{
    EXPECT_EQ(CodeOf(InstallFromQbx(TestPackage("demo"), Signer::kMaker)), 0);
    WriteFile("/etc/systemd/system/holder.service", "[Unit]\nWants=pkgctl-demo.service\n[Service]\nType="
                                                    "oneshot\nRemainAfterExit=yes\nExecStart=/bin/true\n");
    // The package's unit too, so that its start is over before the upgrade looks at it.
    Shell("systemctl daemon-reload && systemctl start holder.service pkgctl-demo.service");
    Shell("mount -o remount,size=$(( $(df --output=used -k /run | tail -1) + 8192 ))k /run");
    const Json::Value refused = InstallFromQbx(
        TestPackage("demo", "2.0-1").Conf("systemd/override/pkg-service", "[Service]\nTimeoutStartSec=120\n"),
        Signer::kMaker);
    EXPECT_EQ(refused["error"]["code"], 263) << refused;
    EXPECT_EQ(refused["error"]["description"], "failed to do daemon-reload");
    EXPECT_EQ(refused["error"]["cause"], "path=[/run/systemd] err=[No space left on device]") << refused;
}

// The package's volume turned read-only: whoever starts it, the library or the tool, hears which volume.
TEST(RecoveryLeftovers, AStartOnAReadOnlyVolumeNamesTheVolume)
{
    Install(TracedPackage("demo", "1"));
    Shell("quorpkg stop demo");
    Shell("mount --bind /volume1 /volume1 && mount -o remount,bind,ro /volume1");

    QUORPackageOperation::OperationContext context;
    Modules::getPackageStartStopService().StartStopPackageByName("admin", "enu", "demo", true,
                                                                 QUORPackageTool::kTypeStart, {}, context);
    const Json::Value refused = context.GetData();
    EXPECT_EQ(refused["error"]["code"], 272) << refused;
    EXPECT_EQ(refused["error"]["description"], "Package cannot start");
    EXPECT_EQ(refused["error"]["cause"], "path=[/volume1] err=[Read-only file system]") << refused;
    const Outcome tool = TryShell("quorpkg start demo");
    EXPECT_NE(tool.status, 0);
    EXPECT_NE(tool.output.find("path=[/volume1] err=[Read-only file system]"), std::string::npos)
        << tool.output;
}

// A file system that an operation would write turned read-only, or has no room, under an installed package:
// what the operation answers names it and the errno.
struct UnusablePlace {
    const char* name;
    std::string before; ///< shell commands that make it so
    std::function<Json::Value()> operation;
    Json::Value code;
    const char* cause;
};

void PrintTo(const UnusablePlace& row, std::ostream* out)
{
    *out << row.name;
}

class UnusablePlaces : public testing::TestWithParam<UnusablePlace> {};

TEST_P(UnusablePlaces, TheRefusalNamesThePlaceAndTheErrno)
{
    const UnusablePlace& row = GetParam();
    Install(TracedPackage("demo", "1"));
    Shell("quorpkg stop demo");
    // Another volume can be written, so that only the package's own is refused.
    MountVolume("/volume2", "size=20m");
    Shell(row.before);
    const Json::Value refused = row.operation();
    EXPECT_EQ(refused["error"]["code"], row.code) << refused;
    EXPECT_EQ(refused["error"]["cause"], row.cause) << refused;
}

std::string ReadOnly(const std::string& folder)
{
    return "mount --bind " + folder + " " + folder + " && mount -o remount,bind,ro " + folder;
}

Json::Value LibraryStart(const std::string& name)
{
    QUORPackageOperation::OperationContext context;
    Modules::getPackageStartStopService().StartStopPackageByName("admin", "enu", name, true,
                                                                 QUORPackageTool::kTypeStart, {}, context);
    return context.GetData();
}

INSTANTIATE_TEST_SUITE_P(
    RecoveryLeftovers, UnusablePlaces,
    testing::Values(
        UnusablePlace{"upgrade_read_only", ReadOnly("/volume1"),
                      [] { return TryInstall(TracedPackage("demo", "2").Pack()); }, 297,
                      "path=[/volume1/@appstore/demo] err=[Read-only file system]"},
        UnusablePlace{
            "upgrade_without_room", "true",
            [] { return TryInstall(TracedPackage("demo", "2").Info("extractsize", "1099511627776").Pack()); },
            279,
            "path=[/volume1] err=[No space left on device]; path=[/volume2] err=[No space left on device]"},
        UnusablePlace{"upgrade_carry_over",
                      "mkdir -p /volume1/@tmp/quorpkg.tmp && " + ReadOnly("/volume1/@tmp/quorpkg.tmp"),
                      [] { return TryInstall(TracedPackage("demo", "2").Pack()); }, 263,
                      "path=[/volume1/@tmp/quorpkg.tmp] err=[Read-only file system]"},
        UnusablePlace{"uninstall", ReadOnly("/var/packages"), [] { return TryUninstall("demo"); }, 314,
                      "path=[/var/packages/demo] err=[Read-only file system]"},
        UnusablePlace{"uninstall_units", ReadOnly("/usr/local/lib/systemd/system"),
                      [] { return TryUninstall("demo"); }, 314,
                      "path=[/usr/local/lib/systemd/system] err=[Read-only file system]"},
        UnusablePlace{"start", ReadOnly("/var/packages"), [] { return LibraryStart("demo"); }, 272,
                      "path=[/var/packages/demo] err=[Read-only file system]"}),
    [](const testing::TestParamInfo<UnusablePlace>& info) { return std::string(info.param.name); });

// A version that would close a cycle with the installed packages' dependencies is refused, and the refusal
// names the cycle.
TEST(RecoveryLeftovers, AnUpgradeThatClosesADependencyCycleNamesTheCycle)
{
    Install(TestPackage("base", "1"));
    Install(TestPackage("app", "1").Info("install_dep_packages", "base"));
    const Json::Value refused =
        TryInstall(TestPackage("base", "2").Info("install_dep_packages", "app").Pack());
    EXPECT_EQ(refused["error"]["code"], 274) << refused;
    EXPECT_EQ(refused["error"]["cause"], "a cycle between base and app") << refused;
    EXPECT_TRUE(Exists("/var/packages/base/INFO"));
}

// The package's volume has no room for its new version, while the system's temporary folder has room for
// the archive: the refusal names the volume.
TEST(RecoveryLeftovers, AnUpgradeWithoutRoomOnItsVolumeNamesTheVolume)
{
    MountVolume("/volume1", "size=20m");
    Install(TracedPackage("demo", "1"));
    const Json::Value refused = TryInstall(TracedPackage("demo", "2").Info("extractsize", "30000").Pack());
    EXPECT_EQ(refused["error"]["code"], 279) << refused;
    EXPECT_EQ(refused["error"]["description"], "failed to get enough space for installation");
    EXPECT_EQ(refused["error"]["space"], "volume");
    EXPECT_EQ(refused["error"]["cause"], "path=[/volume1] err=[No space left on device]") << refused;
}

// What another process does over and over while nothing is wrong, as a store's page or a status view does:
// it checks an archive of an installed package, which no killed install left anything to undo for, or asks
// whether the package is locked.
struct Meanwhile {
    const char* name;
    std::function<void(const std::string& archive)> step;
    int times;
};

void PrintTo(const Meanwhile& row, std::ostream* out)
{
    *out << row.name;
}

class Meanwhiles : public testing::TestWithParam<Meanwhile> {};

// Each of those holds the system's lock for an instant at most: an operation here never finds it busy.
TEST_P(Meanwhiles, RefuseNoOperationOfAnotherProcess)
{
    const Meanwhile& row = GetParam();
    Install(TracedPackage("demo", "1"));
    const std::string archive = TracedPackage("demo", "2").Pack();
    // Several at once, so that an instant's hold is often met.
    constexpr int kProcesses = 4;
    std::vector<std::unique_ptr<ChildProcess>> meanwhile;
    meanwhile.reserve(kProcesses);
    for (int process = 0; process < kProcesses; ++process) {
        meanwhile.push_back(std::make_unique<ChildProcess>([&row, &archive, process] {
            for (int time = 0; time < row.times; ++time) {
                row.step(archive);
            }
            WriteFile("/tmp/meanwhile-over-" + std::to_string(process), "");
            return 0;
        }));
    }

    int refused = 0;
    int operations = 0;
    const auto going = [] {
        for (int process = 0; process < kProcesses; ++process) {
            if (!Exists("/tmp/meanwhile-over-" + std::to_string(process))) {
                return true;
            }
        }
        return false;
    };
    while (going()) {
        QUORPackageTool::DepPkgVector constraints = Constraints("other");
        QUORPackageOperation::OperationContext context;
        Modules::getPackageStartStopService().StopMatchedPackages("admin", "enu", constraints,
                                                                  QUORPackageTool::kTypeStop, {}, context);
        refused += context.GetErrorCode() == 275 ? 1 : 0;
        ++operations;
    }
    for (const auto& process : meanwhile) {
        EXPECT_EQ(process->Wait(), 0);
    }
    EXPECT_EQ(refused, 0) << "of " << operations << " stops of the packages that match";
}

INSTANTIATE_TEST_SUITE_P(RecoveryLeftovers, Meanwhiles,
                         testing::Values(Meanwhile{"check",
                                                   [](const std::string& archive) {
                                                       PackageExtractResult result;
                                                       PackageVerifyResult verdict;
                                                       QUORPackageOperation::OperationContext context;
                                                       Modules::getPackageInstallService().Verify(
                                                           "", "enu", archive, {}, result, verdict, context);
                                                   },
                                                   40},
                                         Meanwhile{"lock_question",
                                                   [](const std::string& /*archive*/) {
                                                       QUORPackageTemp::IsPackageLocked("demo");
                                                   },
                                                   6000}),
                         [](const testing::TestParamInfo<Meanwhile>& info) {
                             return std::string(info.param.name);
                         });

// Where the locks of the system lie, nothing can be made: each operation of the package command keeps its
// code and says which lock file cannot be made, and why.
TEST(RecoveryLeftovers, EveryOperationNamesTheLockFileThatCannotBeMade)
{
    Install(TestPackage("demo"));
    const std::string archive = TestPackage("demo", "2").Pack();
    Shell("mount -t tmpfs -o ro tmpfs /run/quorsdk");
    for (const std::string& operation :
         Strings{"install " + archive, "start demo", "stop demo", "uninstall demo"}) {
        SCOPED_TRACE(operation);
        const Json::Value answer = J(TryShell("/usr/quor/bin/quorpkg " + operation).output);
        const Json::Value& error =
            answer.isMember("results") ? answer["results"][0]["error"] : answer["error"];
        EXPECT_EQ(error["code"], 275) << answer;
        EXPECT_EQ(error["cause"], "path=[/run/quorsdk/lock/lock_pkg] err=[Read-only file system]") << answer;
    }
    // And so does the older interface of a host program.
    QUORPackageTool::PackageManager manager;
    EXPECT_FALSE(manager.serviceControlOnOff({"demo"}, false, false));
    EXPECT_EQ(manager.getResult(), 275);
    EXPECT_EQ(manager.getMapParam("cause"), "path=[/run/quorsdk/lock/lock_pkg] err=[Read-only file system]");
}

} // namespace
} // namespace test
