/*
 * Checks how the state of a package is worked out from its files, its systemd unit and its status
 * script, and how that state shapes the start and stop orders and the list for the user interface.
 * Packages are put in place by Reporting or TestPackage, units are written and started by
 * WriteUnit and Activate, and the managers are then asked. The scripts log their runs in
 * /tmp/asked, so a test can also tell which packages were asked and in what order. A manager keeps
 * the result code of its latest query, so getResult has to be read right after the call it belongs
 * to.
 */
#include "quorpkg/context.h"
#include "quorpkg/installed.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/package_utils.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;
using QUOR_PACKAGE::PackageUtils;
using QUORPackageCore::Modules;

// A package whose status script counts its runs, and exits with the number in /tmp/NAME.exit.
TestPackage Reporting(const std::string& name)
{
    // The answer lies outside the package, so a test can change what the script says by rewriting
    // this file, without touching the package.
    WriteFile("/tmp/" + name + ".exit", "0");
    // The name is logged before the exit, so runs that report a stopped package are recorded too.
    return TestPackage(name)
        .Without("conf/privilege")
        .Script("start-stop-status", "echo " + name + " >> /tmp/asked; exit $(cat /tmp/" + name + ".exit)");
}

// Writes the unit but doesn't start it. RemainAfterExit keeps a oneshot unit active once its
// command has ended; without it, /bin/true would leave the unit inactive at once. A command that
// goes on running keeps the unit in its starting phase instead.
void WriteUnit(const std::string& package, const std::string& command = "/bin/true")
{
    WriteFile("/etc/systemd/system/pkgctl-" + package + ".service",
              "[Service]\nType=oneshot\nRemainAfterExit=yes\nExecStart=" + command +
                  "\n[Install]\nWantedBy=quor-low-priority-packages.target\n");
}

// The start waits for the oneshot command to end, so the unit is active when this returns.
void Activate(const std::string& package)
{
    WriteUnit(package);
    Shell("systemctl start pkgctl-" + package);
}

// Damages one package per case and compares the detailed code, the status and the rough status.
// When several marks are present one wins: "installing" has three and gives 150, "dependency" has
// two and gives 307, and startFailed alone gives 272.
TEST(PackageStatus, NamesWhyAPackageDoesNotRun)
{
    // Also the value that the output starts with, so finding it again shows that a failed query
    // left it alone.
    constexpr int kNoRough = -1;
    const struct {
        const char* name;
        const char* damage; // run in the package's folder
        // Keeps the detail that the status drops: a script that exits with 7 gives code 7 but
        // status 3.
        int code;
        // Exit codes 1, 2 and 150 come through as they are. An exit of 0 gives 3 here, because no
        // unit is active to back the script's claim.
        int status;
        int rough;
    } cases[] = {
        {"claims-to-run", "true", 0, 3, 1},
        {"exit1", "sed -i 's/exit 0/exit 1/' scripts/start-stop-status", 1, 1, 1},
        {"exit2", "sed -i 's/exit 0/exit 2/' scripts/start-stop-status", 2, 2, 1},
        {"exit7", "sed -i 's/exit 0/exit 7/' scripts/start-stop-status", 7, 3, 1},
        {"exit150", "sed -i 's/exit 0/exit 150/' scripts/start-stop-status", 150, 150, 5},
        {"no-info", "rm INFO", 255, 255, 0},
        {"bad-info", "echo > INFO", 150, 150, 5},
        {"no-payload", "rm -r \"$(readlink target)\"", 150, 150, 5},
        {"off-volume", "ln -sfn /srv target", 150, 150, 5},
        {"no-var", "rm var", 150, 150, 5},
        {"no-script", "rm scripts/start-stop-status", 256, 4, kNoRough},
        {"empty-script", ": > scripts/start-stop-status", 150, 150, 5},
        {"no-interpreter", "echo '#!/absent' > scripts/start-stop-status", 263, 259, kNoRough},
        {"bad-privilege", "echo '{' > conf/privilege", 261, 3, 1},
        {"other-arch", "sed -i s/noarch/alpine/ INFO", 258, 150, 5},
        {"other-major", "sed -i s/7.0-40000/6.2-1000/ INFO", 303, 150, 5},
        {"outgrown", "echo os_max_ver=7.0-41000 >> INFO", 302, 150, 5},
        {"limited", "echo 'limited=\"1.0-5\"' >> /etc.defaults/quorpackageslimit.conf", 259, 256, 5},
        {"of-system", "echo 'of-system=\"system\"' >> /etc.defaults/quorpackageslimit.conf", 265, 257, 5},
        {"retired", "echo 'retired=\"non\"' >> /etc.defaults/quorpackageslimit.conf", 264, 258, 5},
        {"victim", "true", 306, 150, 5},
        {"installing", "touch installing stoppedByDepLimit startFailed", 150, 150, 5},
        {"dependency", "touch stoppedByDepLimit startFailed", 307, 3, 1},
        {"failed", "touch startFailed", 272, 3, 1},
    };
    // This package is what harms victim, whose own damage is the command true, which changes
    // nothing.
    TestPackage("breaker").Info("install_break_packages", "victim<2.0").Place();
    for (const auto& each : cases) {
        // Place returns the package's folder. Leaving out conf/privilege leaves no conf folder, so
        // it is made here for the case that writes a broken privilege file.
        Shell("cd " + TestPackage(each.name).Without("conf/privilege").Place() + " && mkdir conf && " +
              each.damage);
    }
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A fresh manager for each case keeps a code left by the previous package from passing for
        // this one's.
        PackageManager manager;
        EXPECT_EQ(manager.getPkgStatus(each.name), each.status);
        EXPECT_EQ(manager.getResult(), each.code);
        int rough = kNoRough;
        // The rough query fails for just two cases, the missing script and the missing
        // interpreter.
        EXPECT_EQ(manager.getPkgRoughStatus(each.name, rough), each.rough != kNoRough);
        EXPECT_EQ(rough, each.rough);
    }
}

TEST(PackageStatus, RunsOnlyWhenUnitAndScriptAgree)
{
    const std::string root = Reporting("app").Place();
    PackageManager manager;
    // Returns whether the query was answered, whether the package runs, and the code, so that one
    // comparison covers all three.
    const auto status = [&](bool runScript, bool checkUnit) {
        bool running = false;
        const bool answered = manager.getServiceStatus("app", running, runScript, checkUnit);
        return std::tuple(answered, running, static_cast<int>(manager.getResult()));
    };
    // With both flags off the answer comes without running the script, and the code stays 263
    // whether the unit is active or not.
    EXPECT_EQ(status(false, false), std::tuple(true, false, 263));
    EXPECT_FALSE(manager.IsPackageServiceActive("app"));
    EXPECT_EQ(manager.getResult(), 262);

    Activate("app");
    EXPECT_EQ(status(false, false), std::tuple(true, true, 263));
    // Has to come before the first query that runs the script, since that one creates the file.
    EXPECT_FALSE(Exists("/tmp/asked"));
    EXPECT_EQ(status(true, true), std::tuple(true, true, 0));
    int rough = 0;
    EXPECT_TRUE(manager.getPkgRoughStatus("app", rough));
    EXPECT_EQ(rough, 3);

    WriteFile("/tmp/app.exit", "1");
    EXPECT_EQ(status(true, false), std::tuple(true, false, 1));
    // The unit is active but the script now exits with 1. Asked for both, the manager gives no
    // answer, where the script alone gave a plain "not running".
    EXPECT_EQ(status(true, true), std::tuple(false, false, 310));
    WriteFile(root + "/startFailed", "");
    EXPECT_EQ(status(true, false), std::tuple(false, false, 272));
    // The disagreement goes before the startFailed mark, which decided the query without the unit
    // check.
    EXPECT_EQ(status(true, true), std::tuple(false, false, 310));

    Reporting("slow").Place();
    WriteUnit("slow", "/bin/sleep 1000");
    // The command sleeps for 1000 seconds, so a start that waited for it would hold up the test.
    Shell("systemctl start --no-block pkgctl-slow");
    // The start is merely queued, so the state is polled. The && fixes the order: the status is
    // asked first, and then its code is read.
    EXPECT_TRUE(WaitUntil([&] { return manager.getPkgStatus("slow") == 3 && manager.getResult() == 311; }));
}

// The package "stopped" needs a service but has no active unit, and "unrelated" is active but
// needs none, so each fails one half of the condition.
TEST(PackageStatus, FindsTheRunningPackagesThatNeedAService)
{
    Reporting("both").Info("start_dep_services", "pgsql nginx.service").Place();
    Reporting("stopped").Info("start_dep_services", "pgsql").Place();
    Reporting("unrelated").Place();
    Activate("both");
    Activate("unrelated");

    std::vector<PackageInfo> packages;
    PackageManager().getDepServicePkgs(std::set<std::string>{"nginx.service", "pgsql-adapter.service"},
                                       packages);
    // An ASSERT, because the next line reads the first entry, which an empty list doesn't have.
    ASSERT_EQ(packages.size(), 1U);
    EXPECT_EQ(packages[0].package, "both");
}

// The packages form a diamond: app needs left and right, and both need base. It also needs up,
// which is active already, and up in turn needs hidden.
TEST(InstalledOrder, LeavesOutWhatIsAlreadyInTheWantedStateAndAsksEachPackageOnce)
{
    Reporting("app").Info("install_dep_packages", "left:right:up").Place();
    Reporting("left").Info("install_dep_packages", "base").Place();
    Reporting("right").Info("install_dep_packages", "base").Place();
    Reporting("up").Info("install_dep_packages", "hidden").Place();
    Reporting("hidden").Place();
    Reporting("base").Place();
    Activate("up");
    QUORPackageCore::PackageInstalledService& installed = Modules::getPackageInstalledService();

    std::list<PackageInfo> order;
    ASSERT_TRUE(installed.GetStartOrderByName("app", false, "enu", 0, order));
    // Dependencies come before what needs them, and base is listed once though two packages need
    // it. The running up is left out.
    EXPECT_EQ(NamesOf(order), (Strings{"base", "left", "right", "app"}));
    // The log shows a walk in depth: app, left, then base below it, then right, which doesn't ask
    // base again. The walk ends at up, so hidden is never asked.
    EXPECT_EQ(ReadLines("/tmp/asked"), (Strings{"app", "left", "base", "right", "up"}));

    Activate("base");
    Activate("right");
    order.clear();
    ASSERT_TRUE(installed.GetStopOrderByName("base", false, "enu", 0, order));
    ASSERT_TRUE(installed.GetStopOrderByName("absent", false, "enu", 0, order));
    ASSERT_TRUE(installed.GetStartOrderByName("right", false, "enu", 0, order));
    // Stopping goes the other way, dependents first, and skips left and app, which aren't running.
    // The calls for an absent package and for one that already runs succeed and add nothing to the
    // same list.
    EXPECT_EQ(NamesOf(order), (Strings{"right", "base"}));
}

TEST(UiStatus, ShowsRunningStoppedAndWaitingForTheStartAfterBoot)
{
    Reporting("up").Place();
    Reporting("enabled").Place();
    Reporting("disabled").Place();
    Activate("up");
    WriteUnit("enabled");
    WriteUnit("disabled");
    Shell("systemctl enable pkgctl-enabled pkgctl-up");
    // Joins the origin and the shown status of each package, in the order of the list: disabled,
    // enabled, up.
    const auto statuses = [](const Strings& fields) {
        Json::Value list;
        Modules::getInstalledListService().GetAll(true, "", "enu", PackageUtils::ParseAdditional(fields),
                                                  list);
        Strings words;
        for (const Json::Value& entry : list["packages"]) {
            const Json::Value& state = entry["additional"];
            words.push_back(state["status_origin"].asString() + ">" + state["status"].asString());
        }
        return words;
    };
    // With status_norun_script the scripts stay unasked, so the two packages without an active
    // unit show NA rather than stop.
    EXPECT_EQ(statuses({"status", "status_norun_script"}), (Strings{"NA>NA", "NA>NA", "running>running"}));
    EXPECT_FALSE(Exists("/tmp/asked"));
    EXPECT_EQ(statuses({"status"}), (Strings{"stop>stop", "stop>stop", "running>running"}));

    // Being ordered before pkgctl-enabled and sleeping for 1000 seconds, this unit holds back the
    // start of that package.
    WriteFile("/etc/systemd/system/gate.service",
              "[Unit]\nBefore=pkgctl-enabled.service\n[Service]\nType=oneshot\nExecStart=/bin/sleep 1000\n");
    // Imitates a boot in which the start of enabled is still waiting. Without --no-block the
    // command itself would wait for the gate.
    Shell("systemctl stop quor-packages.target quor-low-priority-packages.target && "
          "systemctl start --no-block gate.service quor-packages.target");
    // Only the shown status turns to starting, while the origin stays stop. The disabled package
    // was never enabled, so no start awaits it.
    EXPECT_EQ(statuses({"status"}), (Strings{"stop>stop", "stop>starting", "running>running"}));

    for (const auto& [name, status] : {std::pair{"up", "running"}, {"disabled", "stop"}}) {
        PackageInfo info;
        ASSERT_TRUE(PackageManager::getInstallPackageInfo(name, info, nullptr, 0));
        QUORPackageOperation::OperationContext context;
        PackageUtils::GetStatusWithoutIntentAndScript(info, context);
        EXPECT_EQ(context.GetData("status"), status);
    }
}

} // namespace
} // namespace test
