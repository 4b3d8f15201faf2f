/*
 * Removes packages and checks what goes, what stays and what the outcome says. Packages get there
 * in two ways: Install runs the real install, with a user and traced steps, while Place on a
 * RootPackage only lays the files out, which is enough for refusals and for broken packages.
 * TryUninstall gives the outcome as JSON; the tests on PackageManager read its result and
 * parameters instead. Exact folder lists show that neighbouring packages stay untouched.
 */
#include "quorpkg/context.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/tool.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "tool/package_paths.h"
#include "util/path.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;

// For Place, which makes no user: its scripts run as root.
TestPackage RootPackage(const std::string& name)
{
    return TestPackage(name).Without("conf/privilege");
}

TEST(Uninstall, RemovesThePackageAndKeepsItsData)
{
    Install(TracedPackage("demo", "1")
                .Script("postuninst",
                        R"sh(printf %s "$(id -un) $QUORPKG_PKG_STATUS $wipe" >"$QUORPKG_TEMP_LOGFILE")sh"),
            Unbooted());
    // The same empty file goes into four of the package's folders; the one in tmp must vanish with
    // its folder, the other three are the user's data.
    Shell("cd /var/packages/demo && touch var/data home/data etc/data tmp/data");
    // Drops the steps that the install recorded, so that the list below holds those of the removal
    // alone.
    TakeSteps();

    const Json::Value outcome = TryUninstall("demo", {.data = J(R"({"wipe": "no"})")});

    EXPECT_EQ(outcome["success"], true);
    EXPECT_EQ(CodeOf(outcome), 0);
    EXPECT_EQ(outcome["status"], "non_installed");
    // Entry 1 is postuninst, after preuninst. It still runs as the user demo, so the user must
    // outlast the script, and it sees the answer passed in as data.
    EXPECT_EQ(outcome["scripts"][1]["message"], "demo UNINSTALL no");
    // postuninst is not in the list, as the script given above took the place of the one that
    // records the step.
    EXPECT_EQ(TakeSteps(), (Strings{"demo 1 preuninst", "demo 1 release-halt", "demo 1 release-disable",
                                    "demo 1 release-preuninst", "demo 1 release-postuninst"}));
    EXPECT_EQ(List("/var/packages"), Strings{});
    // -empty matches empty files and empty folders, so the line shows that the three data files
    // remain and that no emptied folder of demo was left. LC_ALL=C fixes the order.
    EXPECT_EQ(Shell("find /volume1 /usr/quor/etc/packages -path '*/demo*' -empty | LC_ALL=C sort | xargs"),
              "/usr/quor/etc/packages/demo/data /volume1/@appdata/demo/data /volume1/@apphome/demo/data");
    EXPECT_EQ(List("/volume1/@appstore"), Strings{});
    EXPECT_EQ(EventLog().back(), "1 0x13700007 demo");
}

// What killed operations left for their scripts goes with the next removal, for every package that is gone.
TEST(Uninstall, LeavesNoScriptFilesOfAPackageThatIsGone)
{
    using QUORPackageTool::PMSGetProgressPath;
    using QUORPackageTool::ScriptMessagePath;
    Install(TestPackage("demo"), Unbooted());
    Install(TestPackage("kept"), Unbooted());
    // "gone" was never installed and "kept" still is: removing demo must clear the first one's
    // files and leave the second's.
    for (const char* name : {"gone", "kept"}) {
        WriteFile(ScriptMessagePath(name), "left");
        WriteFile(PMSGetProgressPath(name), "0.5");
    }

    ASSERT_EQ(CodeOf(TryUninstall("demo")), 0);
    EXPECT_EQ(List(util::DirName(ScriptMessagePath("demo"))), Strings{"kept"});
    EXPECT_EQ(List(util::DirName(PMSGetProgressPath("demo"))), Strings{"kept"});
}

TEST(Uninstall, IsStoppedOnlyByTheFirstScript)
{
    // A worker that fails to release gives 299 but the package still goes, and a failed postuninst
    // is not even reported. The row for preuninst has to stay last: its package remains installed,
    // and the final check reads the event it logged.
    const struct {
        std::string step;
        int code;
        bool removed;
    } cases[] = {
        {"release-halt", 299, true},
        {"release-postuninst", 299, true},
        {"postuninst", 0, true},
        {"preuninst", 314, false},
    };
    for (const auto& [step, code, removed] : cases) {
        SCOPED_TRACE(step);
        Install(TracedPackage("demo", "1"), Unbooted());
        FailAt("demo 1 " + step);

        const Json::Value outcome = TryUninstall("demo");

        EXPECT_EQ(outcome["success"], removed);
        EXPECT_EQ(CodeOf(outcome), code);
        EXPECT_EQ(outcome["error"].isMember("worker_msg"), code == 299);
        EXPECT_EQ(outcome["error"]["cause"].asString(),
                  code == 314
                      ? "scripts/preuninst exited with status 1: what it wrote is in the script's message "
                        "and in /var/log/packages/demo.log; mend what it names, then try again."
                      : "");
        EXPECT_EQ(outcome["stage"], removed ? "uninstalled" : "uninstall_failed_and_stopped");
        // NE on two booleans: the payload must be there exactly when the package was not removed.
        EXPECT_NE(Exists("/var/packages/demo/target/README"), removed);
    }
    EXPECT_EQ(EventLog().back(), "3 0x13700008 demo");
}

TEST(Uninstall, RefusesNamesThatLeaveThePackageFolder)
{
    RootPackage("demo").Place();
    // Joined to /var/packages, each of these leads to a place that is no package's own folder:
    // "demo/..", for one, is the registry itself.
    for (const char* name : {"", ".", "..", "../lib", "demo/.."}) {
        EXPECT_EQ(CodeOf(TryUninstall(name)), 263) << name;
    }
    EXPECT_TRUE(Exists("/var/packages/demo/INFO"));
    // A refused name is not logged either.
    EXPECT_EQ(EventLog(), Strings{});
}

TEST(Uninstall, RemovesBrokenPackagesAndOnlyThem)
{
    RootPackage("victim").Place();
    // An exit of 1 from preuninst would stop an ordinary removal. For a package of another
    // architecture it must not, or the package could never be removed.
    RootPackage("foreign").Info("arch", "armv7").Script("preuninst", "exit 1").Place();
    // Its folder is "impostor" but its INFO says "victim". The removal must go by the folder, or
    // it would take the wrong package away.
    RootPackage("impostor").Info("package", "victim").Place();
    Shell("rm " + RootPackage("nameless").Place() + "/INFO");

    for (const char* name : {"foreign", "impostor", "nameless"}) {
        EXPECT_EQ(TryUninstall(name)["success"], true) << name;
    }
    EXPECT_EQ(List("/var/packages"), Strings{"victim"});
    EXPECT_EQ(List("/volume1/@appstore"), Strings{"victim"});
}

TEST(Uninstall, RefusesWhileOthersDependOnThePackage)
{
    RootPackage("base").Place();
    RootPackage("app").Info("displayname", "The App").Info("install_dep_packages", "base").Place();

    const Json::Value outcome = TryUninstall("base");
    EXPECT_EQ(CodeOf(outcome), 268);
    EXPECT_EQ(outcome["error"]["deppkg"], "The App");

    // While this file exists, the request to skip the check is not honoured and the answer is
    // still 268; once it is gone, the same request succeeds.
    WriteFile("/var/.UpgradeBootup", "");
    EXPECT_EQ(CodeOf(TryUninstall("base", {.skipDependerCheck = true})), 268);
    Shell("rm /var/.UpgradeBootup");
    EXPECT_EQ(TryUninstall("base", {.skipDependerCheck = true})["success"], true);
}

// A mount in what the removal takes away stops it, with the folder and the errno.
TEST(Uninstall, ReportsARegistryOrAPayloadThatCannotBeCleared)
{
    const struct {
        QUORPackageTool::PKG_INSTALLATION_TYPE type;
        const char* busy; ///< below the package's registry
        const char* description;
        const char* cause; ///< after the path
    } cases[] = {
        {QUORPackageTool::kTypeUninstall, "", "failed to remove files in package registry",
         "err=[Device or resource busy]"},
        {QUORPackageTool::kTypeUpgrade, "", "failed to remove files in package registry",
         "err=[Device or resource busy]"},
        {QUORPackageTool::kTypeUninstall, "/target", "failed to remove the files of the package", ""},
    };
    for (const auto& [type, busy, description, cause] : cases) {
        // The type and the suffix make a name of its own for each case, since the packages of
        // earlier cases cannot be cleared away.
        const std::string name = "demo" + std::to_string(type) + (*busy == 0 ? "" : "-payload");
        SCOPED_TRACE(name);
        const std::string registry = RootPackage(name).Place();
        // With "/target" the cd follows the registry's link, so the mount ends up in the payload
        // folder and not in the registry.
        Shell("cd " + registry + busy + " && mkdir busy && mount -t tmpfs busy busy");

        QUORPackageTool::PackageManager manager;
        EXPECT_FALSE(manager.uninstall(name, nullptr, nullptr, type, false, nullptr));
        EXPECT_EQ(manager.getResult(), 314);
        EXPECT_EQ(manager.getMapParam("description"), description);
        // The cause names the real folder, so for the payload the link is resolved before the
        // comparison.
        const std::string folder = *busy == 0 ? registry : Shell("readlink " + registry + busy);
        EXPECT_TRUE(manager.getMapParam("cause").starts_with("path=[" + folder + "] " + cause))
            << manager.getMapParam("cause");
    }
}

TEST(Uninstall, DoesNotRunWhatIsLeftOfAConfinedPackageAsRoot)
{
    Install(TestPackage("demo").Script("preuninst", "touch /ran").Script("postuninst", "touch /ran"),
            Unbooted());
    // This takes away INFO and the privilege file that says which user runs the scripts. The
    // scripts themselves are still there, and /ran would show that one was run.
    Shell("cd /var/packages/demo && rm -r INFO conf");

    EXPECT_EQ(TryUninstall("demo")["stage"], "uninstalled");
    EXPECT_FALSE(Exists("/ran"));
}

TEST(Uninstall, SucceedsButNamesTheServicesThatDidNotRestart)
{
    // Without a service manager, every reload fails.
    for (const auto& [unit, name] : {std::pair{"crond.service", "cron"}, {"avahi.service", "mdns"}}) {
        const Json::Value installed =
            Install(TestPackage("demo").Info("instuninst_restart_services", unit), Unbooted());
        // Both the install and the removal try the restart, so both must report success together
        // with code 271 and the service's name, which differs from the unit's: crond.service is
        // reported as "cron".
        for (const Json::Value& outcome : {installed, TryUninstall("demo")}) {
            EXPECT_EQ(outcome["success"], true);
            EXPECT_EQ(CodeOf(outcome), 271);
            EXPECT_EQ(outcome["error"]["services"], J(std::string("[\"") + name + "\"]"));
        }
    }
}

TEST(Uninstall, OfSeveralPackagesTakesDependersFirstAndGoesOnAfterAFailure)
{
    RootPackage("a-base").Place();
    RootPackage("b-app").Info("install_dep_packages", "a-base").Place();
    RootPackage("stubborn").Script("preuninst", "exit 1").Place();
    RootPackage("unasked").Place();

    QUORPackageTool::PackageManager manager;
    // A package that is not installed counts as removed.
    EXPECT_TRUE(manager.uninstallPKGs({"absent"}, false));
    // a-base comes first in the list, but removing it first would be refused while b-app depends
    // on it. The failure of stubborn makes the whole call false with 314, yet the other two are
    // gone.
    EXPECT_FALSE(manager.uninstallPKGs({"a-base", "b-app", "stubborn"}, false));
    EXPECT_EQ(manager.getResult(), 314);
    EXPECT_EQ(List("/var/packages"), (Strings{"stubborn", "unasked"}));
}

} // namespace
} // namespace test
