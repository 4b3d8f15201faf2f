/*
 * Sets up packages in chosen states and checks what PackageManager and InstallationQueue conclude
 * about their dependencies. A package counts as running through its systemd unit, so the tests
 * start units directly, and a store offer supplies the newer versions that a queue draws on.
 * Expected values mix package ids with display names, depending on which result is read.
 */
#include "quorpkg/package_manager.h"
#include "support/constraints.h"
#include "support/installation_queue.h"
#include "support/processes.h"
#include "support/store.h"
#include "support/units.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;
using Names = std::set<std::string>;

// The display name differs from the id, so an expectation shows which of the two a result carries.
TestPackage Plain(const std::string& name, const std::string& version = "1.0-1")
{
    return TestPackage(name, version).Info("displayname", "The " + name).Without("conf/privilege");
}

void MakeRun(const std::string& name)
{
    WriteService("pkgctl-" + name);
    Shell("systemctl start pkgctl-" + name);
}

TEST(DependencyState, TellsWhatIsMissingFromWhatIsOnlyStopped)
{
    for (const char* name : {"running", "stopped", "old"}) {
        Plain(name).Place();
    }
    Plain("scriptless").Without("scripts/start-stop-status").Place();
    // Its unit will run while its status script exits with 3, which makes it count as not started
    // below.
    Plain("unwell").Script("start-stop-status", "exit 3").Place();
    MakeRun("running");
    MakeRun("unwell");
    PackageManager manager;
    Json::Value unmet;
    std::string notStarted;

    EXPECT_FALSE(manager.arePackagesInstallAndStart(Constraints("stopped:old>=2.0:running:absent:unwell"),
                                                    unmet, notStarted, nullptr));
    // Version 1.0-1 of old fails >=2.0 and is reported with that constraint; absent, asked for
    // without a version, maps to an empty string.
    EXPECT_EQ(unmet, J(R"({"old": {">=": "2.0"}, "absent": ""})"));
    EXPECT_EQ(notStarted, "The stopped, The unwell");
    // A package without a start-stop-status script counts as started though no unit was started
    // for it. The call must also clear the names left in notStarted.
    EXPECT_TRUE(
        manager.arePackagesInstallAndStart(Constraints("running:scriptless"), unmet, notStarted, nullptr));
    EXPECT_EQ(notStarted, "");
    EXPECT_TRUE(manager.isStarted("unwell", true));
}

TEST(DependencyState, NamesTheDependersThatKeepAPackageFromStopping)
{
    Plain("lib").Place();
    for (const char* name : {"running", "stopped", "slow"}) {
        Plain(name).Info("install_dep_packages", "lib").Place();
    }
    // Never started, yet named as holding lib: with ctl_stop set to no, it counts as running.
    Plain("fixed").Info("install_dep_packages", "lib").Info("ctl_stop", "no").Place();
    MakeRun("running");
    std::string names;
    EXPECT_FALSE(PackageManager().areDependentPackageStop("lib", nullptr, names));
    EXPECT_EQ(names, "The fixed, The running");
    EXPECT_TRUE(PackageManager().areDependentPackageStop("running", nullptr, names));

    EXPECT_FALSE(PackageManager::areDependencyPkgStarting("lib"));
    WriteService("pkgctl-slow", "ExecStart=/bin/sleep 600");
    // Without --no-block, systemctl would wait for the start job, which the sleep keeps
    // unfinished.
    Shell("systemctl daemon-reload && systemctl start --no-block pkgctl-slow");
    ASSERT_TRUE(WaitUntil([] { return UnitProperty("pkgctl-slow.service", "ActiveState") == "activating"; }));
    EXPECT_TRUE(PackageManager::areDependencyPkgStarting("lib"));
}

TEST(DependencyState, QueuesOnlyTheDependenciesThatAreNotInOrder)
{
    Plain("app").Place();
    Plain("fine").Place();
    Plain("old").Place();
    Plain("toonew", "3.0-1").Place();
    WriteFile(Plain("broken").Place() + "/installing", "");
    Store store;
    store.Offer(
        J(R"({"package": "app", "version": "2.0", "deppkgs": "fine:old>=2.0:toonew[1.0,2.0]:broken:new"})"));
    store.Offer(J(R"({"package": "new", "version": "2.0", "deppkgs": "newer"})"));
    for (const std::string name : {"fine", "old", "toonew", "broken", "newer"}) {
        store.Offer(J(R"({"version": "2.0", "package": ")" + name + "\"}"));
    }

    const InstallationQueue queue({"app"});
    // Installed fine satisfies its entry and is skipped, while broken is queued for its installing
    // file. Dependencies precede their dependers: newer, new, then app.
    EXPECT_EQ(queue.entries, (Strings{"old", "broken", "newer on /volume1", "new on /volume1", "app"}));
    // Installed 3.0-1 lies above the range, and the fitting 2.0 offer would be a downgrade.
    EXPECT_EQ(queue.unavailable, Names{"toonew"});
}

TEST(DependencyState, ReportsWhatAQueueBreaksReplacesAndStops)
{
    for (const char* name : {"app", "victim", "idle", "rival", "former"}) {
        Plain(name).Place();
    }
    Plain("user").Info("install_dep_packages", "app").Place();
    for (const char* name : {"app", "victim", "user"}) {
        MakeRun(name);
    }
    Store store;
    store.SetList(J(R"({"packages": [
        {"package": "app", "version": "2.0", "dname": "App", "breakpkgs": "victim<2.0:idle<2.0",
         "conflictpkgs": "rival:former", "replacepkgs": "former"},
        {"package": "victim", "version": "2.0"}, {"package": "idle", "version": "2.0"}]})"));

    const InstallationQueue queue({"app"});
    // Both victim and idle are broken at 1.0-1, but only the running victim is queued for upgrade.
    EXPECT_EQ(queue.entries, (Strings{"app", "victim"}));
    EXPECT_EQ(queue.broken, (Names{"idle", "victim"}));
    // Although former is also listed as a conflict, being replaced takes it out of this set.
    EXPECT_EQ(queue.conflicts, Names{"App::rival"});
    EXPECT_EQ(queue.replaced, Names{"The former"});
    EXPECT_EQ(queue.stopping, Names{"App"});
    EXPECT_EQ(queue.stopped, Names{"The user"});
}

} // namespace
} // namespace test
