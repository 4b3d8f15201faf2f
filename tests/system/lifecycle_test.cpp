/*
 * Installs, upgrades, repairs and uninstalls small packages on the test system, then checks the
 * reported outcome, the order of the steps that ran, and what is left on disk and running. Traced
 * packages report their scripts and resource workers as steps such as "demo 1 preinst", and the
 * same names tell the tests where to fail, pause or kill an operation. A failing or pausing step
 * stays set until another is named or an empty name clears it, and TakeSteps hands over the steps
 * since it was last called, so both are reset between phases. The later tests share one pattern:
 * kill or fail an operation at a step, repeat it, and expect the state that an undisturbed run
 * leaves, with the user's data intact.
 */
#include "quorpkg/auto_upgrade.h"
#include "quorpkg/context.h"
#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "quorpkg/operation.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/start_stop.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/store.h"
#include "support/sweep.h"
#include "support/units.h"
#include "util/text.h"

#include <gtest/gtest.h>
#include <quor/process_runner.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fnmatch.h>
#include <optional>

namespace test {
namespace {

// What a test shortens the runners' time limits to: a script may run for an hour, which no test waits for.
std::optional<std::chrono::milliseconds> g_RunnerTimeLimit;

// Shortens them while it lives.
struct ShortTimeLimit {
    // The limit is one global for the whole process, so these guards do not nest: the destructor
    // clears the limit and does not bring back an outer one.
    explicit ShortTimeLimit(std::chrono::milliseconds limit) { g_RunnerTimeLimit = limit; }
    // A copy would clear the shared limit when it is destroyed, while the original still counts on
    // it.
    ShortTimeLimit(const ShortTimeLimit&) = delete;
    ShortTimeLimit& operator=(const ShortTimeLimit&) = delete;
    ~ShortTimeLimit() { g_RunnerTimeLimit.reset(); }
};

} // namespace
} // namespace test

// The tests' own definition, which the library's calls reach before the platform's, since the program's
// symbols come first: it keeps the limits as the platform does, and shortens the time where a test asks.
void QUORUtils::ProcessRunner::setLimits(std::chrono::milliseconds timeLimit, std::size_t outputLimit)
{
    // The smaller of the two holds, so a test can shorten a limit but not lengthen it: with 2 s
    // set, a limit of an hour becomes 2 s, and one of 500 ms stays as it is.
    timeLimit_ = test::g_RunnerTimeLimit ? std::min(timeLimit, *test::g_RunnerTimeLimit) : timeLimit;
    outputLimit_ = outputLimit;
}

namespace test {
namespace {

using namespace QUORPackageCore;

// Where the scripts of demo find QUORPKG_TEMP_UPGRADE_FOLDER. It outlasts an upgrade that fails
// after the old version's removal.
const std::string kUpgradeFolder = "/volume1/@tmp/quorpkg.tmp/demo";
// This asks for no new start. An upgrade or repair of a package that ran before still ends with it
// running, which many tests below count on.
const PackageInstallParam kNoStart{.startAfterInstall = false};

// Steps("demo 1: stop preuninst; demo 2: preinst") spells out each step.
Strings Steps(const std::string& text)
{
    // The example gives "demo 1 stop", "demo 1 preuninst" and "demo 2 preinst". A group must hold
    // a colon, or parts.at(1) throws.
    Strings steps;
    for (const std::string& group : util::Tokenize(text, ";")) {
        const Strings parts = util::Split(group, ":");
        for (const std::string& step : util::Tokenize(parts.at(1), " ")) {
            // The trim is for the groups after the first, whose prefix may start with the blank
            // that follows the semicolon: " demo 2" becomes "demo 2".
            steps.push_back(util::Trim(parts.at(0)) + " " + step);
        }
    }
    return steps;
}

Strings TakeScriptSteps()
{
    Strings steps = TakeSteps();
    // Worker steps such as acquire-preinst hold a hyphen and script steps do not. The whole text
    // is searched, so a package with a hyphen in its name would lose its script steps too.
    std::erase_if(steps, [](const std::string& step) { return util::Contains(step, "-"); });
    return steps;
}

std::string InstalledPayload()
{
    // The payload's README names its package and version, as in "demo 2", so this tells which
    // version's files are in place, whatever the registry says. After an uninstall the tests
    // expect an empty text.
    return ReadText("/var/packages/demo/target/README");
}

TEST(Lifecycle, RunsScriptsAndWorkersInOrderFromInstallToUninstall)
{
    EXPECT_EQ(Install(TracedPackage("demo", "1"))["stage"], "installed_and_started");
    EXPECT_EQ(TakeSteps(),
              Steps("demo 1: prereplace acquire-preinst preinst acquire-postinst postinst postreplace "
                    "acquire-enable acquire-startup start"));
    WriteUserData();

    // The upgrade is told not to start the package, but version 1 was running, so version 2 must
    // run in the end.
    const Json::Value upgraded = Install(TracedPackage("demo", "2"), kNoStart);
    EXPECT_EQ(upgraded["action"], "upgrade");
    EXPECT_EQ(upgraded["stage"], "installed_and_started");
    EXPECT_EQ(upgraded["status"], "running");
    // The old version stops before the new one's preupgrade, and is removed before the new one's
    // prereplace. Its release-halt and release-disable run twice here, with the stop and again
    // with the removal; the plain uninstall below runs them once.
    EXPECT_EQ(
        TakeSteps(),
        Steps(
            "demo 1: stop release-halt release-disable; demo 2: preupgrade;"
            "demo 1: preuninst release-halt release-disable release-preuninst release-postuninst postuninst;"
            "demo 2: prereplace acquire-preinst preinst acquire-postinst postinst postreplace postupgrade "
            "acquire-enable acquire-startup start"));
    EXPECT_EQ(InstalledPayload(), "demo 2");
    EXPECT_EQ(ReadJson("/var/packages/demo/conf/resource.own")["step"]["acquired"], 8)
        << "the record was lost";
    EXPECT_TRUE(IsPackageActive("demo"));

    EXPECT_EQ(TryUninstall("demo")["stage"], "uninstalled");
    EXPECT_EQ(TakeSteps(), Steps("demo 2: stop release-halt release-disable preuninst release-preuninst "
                                 "release-postuninst postuninst"));
    EXPECT_FALSE(IsPackageActive("demo"));
    EXPECT_TRUE(IsUserDataIntact());
    // One event for each of the three operations: the stop and the start within them add none.
    EXPECT_EQ(EventLog(), (Strings{"1 0x13700001 demo", "1 0x13700003 demo", "1 0x13700007 demo"}));
}

TEST(Lifecycle, RepairsAFailedInstall)
{
    const std::string archive = TracedPackage("demo", "1").Pack();
    FailAt("demo 1 postinst");
    // The failing step stays set for both attempts. The first is a fresh install and gives 276; it
    // leaves the package broken, so the second is a repair and gives 278.
    EXPECT_EQ(CodeOf(TryInstall(archive)), 276);
    EXPECT_EQ(CodeOf(TryInstall(archive)), 278);
    FailAt("");
    TakeSteps();

    const Json::Value repaired = TryInstall(archive);

    EXPECT_EQ(repaired["action"], "repair");
    EXPECT_EQ(repaired["stage"], "installed_and_started");
    EXPECT_EQ(TakeScriptSteps(), Steps("demo 1: preupgrade preuninst postuninst prereplace preinst postinst "
                                       "postreplace postupgrade start"));
    EXPECT_EQ(EventLog(), (Strings{"3 0x13700002 demo", "3 0x13700006 demo", "1 0x13700005 demo"}));
}

TEST(Lifecycle, RepairsAPackageWhoseInfoIsUnreadable)
{
    // A second entry in the registry, which shows at the end that the repair of demo touches
    // nothing else there.
    TestPackage("other").Place();
    Install(TestPackage("demo", "1"), kNoStart);
    // With an empty INFO there is no old version to compare with, so installing version 2 counts
    // as a repair and not as an upgrade.
    WriteFile("/var/packages/demo/INFO", "");

    EXPECT_EQ(Install(TestPackage("demo", "2"), kNoStart)["action"], "repair");
    EXPECT_EQ(InstalledPayload(), "demo 2");
    EXPECT_EQ(List("/var/packages"), (Strings{"demo", "other"}));
}

TEST(Lifecycle, ReplacesPackagesBeforeOrAfterTheInstallAndStopsThoseItBreaks)
{
    for (const char* name : {"old", "older", "fragile"}) {
        Install(TracedPackage(name, "1"));
    }
    TakeSteps();

    // The broken and the replaced package both stop before demo's first script. The replaced one
    // is removed between demo's prereplace and preinst, while the broken one is merely stopped and
    // stays installed.
    Install(TracedPackage("demo", "1")
                .Info("install_replace_packages", "old")
                .Info("install_break_packages", "fragile"),
            kNoStart);
    EXPECT_EQ(TakeScriptSteps(),
              Steps("fragile 1: stop; old 1: stop; demo 1: prereplace; old 1: preuninst postuninst;"
                    "demo 1: preinst postinst postreplace"));

    // With this key the replaced package still stops first, but is removed after demo's
    // postupgrade. No stop of demo 1 is expected, since it was installed without being started.
    const Json::Value outcome = Install(TracedPackage("demo", "2")
                                            .Info("install_replace_packages", "older")
                                            .Info("use_deprecated_replace_mechanism", "yes"),
                                        kNoStart);
    EXPECT_EQ(TakeScriptSteps(),
              Steps("older 1: stop; demo 2: preupgrade; demo 1: preuninst postuninst;"
                    "demo 2: preinst postinst postupgrade; older 1: preuninst postuninst"));
    EXPECT_EQ(outcome["stage"], "installed_and_stopped");
    EXPECT_EQ(List("/var/packages"), (Strings{"demo", "fragile"}));
}

TEST(Lifecycle, AnUpgradeStopsAndRestartsDependersUnlessItBreaksThem)
{
    Install(TracedPackage("demo", "1"));
    Install(TracedPackage("app", "1").Info("install_dep_packages", "demo"));
    // The blank before each word matters: it keeps out steps such as "demo 1 prestop", which also
    // end in "stop". Taking the steps empties the record, so each call covers what happened since
    // the one before.
    const auto startsAndStops = [] {
        Strings steps = TakeSteps();
        std::erase_if(steps, [](const std::string& step) {
            return !step.ends_with(" start") && !step.ends_with(" stop");
        });
        return steps;
    };
    TakeSteps();

    // The refusal names the package that depends on demo, and comes before any step runs, so
    // neither package is stopped.
    const Json::Value refused =
        TryInstall(TracedPackage("demo", "2").Pack(), {.refuseIfOthersAffected = true});
    EXPECT_EQ(CodeOf(refused), 269);
    EXPECT_EQ(refused["error"]["deppkg"], "app");
    EXPECT_EQ(TakeSteps(), Strings{});

    // The depender stops before what it needs and starts after it.
    Install(TracedPackage("demo", "2"));
    EXPECT_EQ(startsAndStops(), Steps("app 1: stop; demo 1: stop; demo 2: start; app 1: start"));

    // Version 3 declares that it breaks app, so app is stopped as before but not started again.
    Install(TracedPackage("demo", "3").Info("install_break_packages", "app"));
    EXPECT_EQ(startsAndStops(), Steps("app 1: stop; demo 2: stop; demo 3: start"));
}

TEST(Lifecycle, AnUpgradeDuringTheBootStartsAnEnabledPackage)
{
    Install(TracedPackage("demo", "1"));
    // Stopping the unit directly leaves the package enabled but not running. An upgrade with
    // kNoStart starts it all the same, because the two files below make the system look as if it
    // were booting.
    Shell("systemctl stop pkgctl-demo");
    WriteFile("/run/quor/boot_step", "4");
    WriteFile("/var/.UpgradeBootup", "");

    EXPECT_EQ(Install(TracedPackage("demo", "2"), kNoStart)["stage"], "installed_and_started");
    EXPECT_TRUE(IsPackageActive("demo"));
}

TEST(Lifecycle, APausedPackageStaysEnabledThroughAnUpgradeButNotThroughAnUninstall)
{
    Install(Controlled("demo"));
    ASSERT_EQ(QUORPackageTool::PackageManager().PackageServicePause("demo"), 0);

    // A pause stops the package without disabling it, and the upgrade must keep both halves of
    // that state: not running, and still enabled.
    Install(Controlled("demo").Info("version", "2.0-1"), kNoStart);
    EXPECT_FALSE(IsPackageActive("demo"));
    EXPECT_TRUE(IsPackageEnabled("demo"));

    EXPECT_EQ(TryUninstall("demo")["stage"], "uninstalled");
    // The enabled state must have gone with the uninstall: if anything of it were left, this
    // install, which starts nothing, would find the package enabled.
    Install(Controlled("demo"), kNoStart);
    EXPECT_FALSE(IsPackageEnabled("demo"));
}

TEST(Lifecycle, KeepsWhatPreupgradeSavedUntilAnUpgradeSucceeds)
{
    // The preupgrade script writes the old version's number only if the file is not there yet.
    // Attempts after the first start from a half-replaced package, so the text "1" at the end
    // proves that the file of the first attempt was kept and not written anew.
    const std::string archive =
        TracedPackage("demo", "2")
            .Script(
                "preupgrade",
                R"(cd "$QUORPKG_TEMP_UPGRADE_FOLDER" && { [ -e saved ] || echo "$QUORPKG_OLD_PKGVER" >saved; })")
            .Script("postupgrade", R"(cp "$QUORPKG_TEMP_UPGRADE_FOLDER/saved" "$QUORPKG_PKGVAR")")
            .Pack();
    Install(TracedPackage("demo", "1"), kNoStart);

    // This failure comes before anything of version 1 is removed, so the saved data has no further
    // use and its folder must go.
    FailAt("demo 1 preuninst");
    EXPECT_EQ(CodeOf(TryInstall(archive, kNoStart)), 314);
    EXPECT_FALSE(Exists(kUpgradeFolder)) << "the old version is still whole";

    // The second pass works on what the first one left. By then version 2 is in place and broken,
    // so the preuninst that can fail is that of version 2.
    for (const char* step : {"demo 2 postinst", "demo 2 preuninst"}) {
        FailAt(step);
        EXPECT_EQ(TryInstall(archive, kNoStart)["stage"], "install_failed_and_stopped");
        EXPECT_EQ(ReadText(kUpgradeFolder + "/saved"), "1\n") << step;
    }

    FailAt("");
    EXPECT_EQ(TryInstall(archive, kNoStart)["success"], true);
    EXPECT_EQ(ReadText("/var/packages/demo/var/saved"), "1\n");
    EXPECT_FALSE(Exists(kUpgradeFolder));
}

TEST(Lifecycle, APackageCannotRedirectTheRemovalOfItsUpgradeFolder)
{
    // The folder is named like the package on purpose. Once postupgrade has turned quorpkg.tmp
    // into a link to /volume1, the path /volume1/@tmp/quorpkg.tmp/demo leads to /volume1/demo, and
    // a removal that followed the link would delete this file.
    WriteFile("/volume1/demo/photo", "mine");
    Install(TestPackage("demo", "1").Script("prereplace", R"(mkdir -p "$QUORPKG_TEMP_REPLACE_FOLDER")"),
            kNoStart);

    Install(TestPackage("demo", "2").Script("postupgrade", R"(cd /volume1/@tmp
        mv quorpkg.tmp gone && ln -s /volume1 quorpkg.tmp || true)"),
            kNoStart);

    EXPECT_EQ(ReadText("/volume1/demo/photo"), "mine");
}

TEST(Lifecycle, AStrangersWizardDoesNotSetTheEnvironmentOfScriptsThatRunAsRoot)
{
    // Installs version 1 with the given rights, upgrades it with a wizard answer in FIELD, and
    // returns what version 1's preuninst saw of that answer. The script writes it to the package's
    // data, which outlives the upgrade.
    const auto seenByOldVersion = [](const std::string& name, const std::string& runAs, Signer upgrader) {
        Install(TestPackage(name, "1")
                    .Conf("privilege", R"({"defaults": {"run-as": ")" + runAs + R"("}})")
                    .Script("preuninst", R"(printf %s "$FIELD" >"$QUORPKG_PKGVAR/seen")"),
                kNoStart);
        const PackageInstallParam param{.installData = J(R"({"FIELD": "answer"})"),
                                        .startAfterInstall = false,
                                        .signatureRequired = false};
        EXPECT_EQ(TryInstall(TestPackage(name, "2").Pack(upgrader), param)["success"], true);
        return ReadText("/volume1/@appdata/" + name + "/seen");
    };
    // The answer is withheld just where both conditions meet: the old version's script runs as
    // root and the new archive comes from a stranger. With the maker's signature, or with a script
    // confined to the package's account, it gets through.
    EXPECT_EQ(seenByOldVersion("taken", "root", Signer::kStranger), "");
    EXPECT_EQ(seenByOldVersion("kept", "root", Signer::kMaker), "answer");
    EXPECT_EQ(seenByOldVersion("confined", "package", Signer::kStranger), "answer");
}

TEST(Lifecycle, AFailedStartDoesNotFailTheInstall)
{
    // The first pass is a fresh install and the second an upgrade. In both the failing start shows
    // in the stage and as code 272, but the version counts as installed.
    for (const std::string version : {"1", "2"}) {
        const TestPackage package = TracedPackage("demo", version);
        FailAt("demo " + version + " start");
        const Json::Value outcome = Install(package);
        EXPECT_EQ(outcome["stage"], "installed_and_start_failed");
        EXPECT_EQ(CodeOf(outcome), 272);
        EXPECT_NE(outcome["status"], "running");
    }
}

TEST(Lifecycle, AFailedStartReleasesWhatItHadAcquired)
{
    Install(TracedPackage("demo", "1"), kNoStart);
    // Each pair is the step that fails and the steps expected in all. What succeeded before is
    // released, the latest first: when acquire-startup fails, enable alone is undone by
    // release-disable; when acquire-enable itself fails, there is nothing to release.
    const std::pair<std::string, std::string> cases[] = {
        {"acquire-enable", "acquire-enable"},
        {"acquire-startup", "acquire-enable acquire-startup release-disable"},
        {"start", "acquire-enable acquire-startup start release-halt release-disable"},
    };
    for (const auto& [failing, steps] : cases) {
        SCOPED_TRACE(failing);
        TakeSteps();
        FailAt("demo 1 " + failing);
        EXPECT_EQ(TryShell("quorpkg start demo").status, 1);
        EXPECT_EQ(TakeSteps(), Steps("demo 1: " + steps));
        EXPECT_TRUE(Exists("/var/packages/demo/startFailed"));
    }
}

TEST(Lifecycle, AFailedUpgradeReportsItsCauseAndNotTheStartThatFollows)
{
    Install(TracedPackage("demo", "1"));
    WriteUserData();
    FailAt("demo 2 preinst");

    const Json::Value outcome = TryInstall(TracedPackage("demo", "2").Pack());

    // The old version is already removed when preinst fails, so the start that follows cannot
    // succeed either. Its own code, 272 in the tests above, must not replace the 277 of the
    // upgrade.
    EXPECT_EQ(outcome["stage"], "install_failed_and_start_failed");
    EXPECT_EQ(CodeOf(outcome), 277);
    // The last argument of the last notification is JSON. Both sides are parsed before they are
    // compared, so the order of keys and the spacing do not matter.
    EXPECT_EQ(J(ToolCalls("quorqvxnotify").back().back()), J(R"({"%PKG_NAME%": "demo",
        "%FAILED_OPERATION%": "pkgmgr:fail_op_upgrade_pkg", "%FAILED_REASON%": "demo 2 preinst failed"})"));
    EXPECT_TRUE(IsUserDataIntact());
}

TEST(Lifecycle, LeavesAPackageAloneWhileItStarts)
{
    Install(TracedPackage("demo", "1"), kNoStart);
    PauseAt("demo 1 start");
    // Without --no-block this would wait for the start to end, which the pause prevents, and the
    // test would get no further.
    Shell("systemctl start --no-block pkgctl-demo");
    ASSERT_TRUE(WaitUntil(IsPaused));

    const Json::Value upgrade = TryInstall(TracedPackage("demo", "2").Pack());
    // The same code refuses the upgrade and the uninstall while the start is under way. The stage
    // names the package as started although its status is not yet running.
    EXPECT_EQ(CodeOf(upgrade), 263);
    EXPECT_EQ(upgrade["stage"], "install_failed_and_started");
    EXPECT_NE(upgrade["status"], "running");
    EXPECT_EQ(CodeOf(TryUninstall("demo")), 263);
    EXPECT_EQ(InstalledPayload(), "demo 1");
}

TEST(Lifecycle, OnePackagesRefusalToStopDoesNotSaveTheNext)
{
    Install(TracedPackage("first", "1").Info("precheckstartstop", "yes"));
    Install(TracedPackage("second", "1"));
    FailAt("first 1 prestop");

    QUORPackageOperation::OperationContext context;
    // One of the two refuses to stop, and the other must be removed nonetheless. The call as a
    // whole then reports failure, with the code of the refusal.
    EXPECT_FALSE(Modules::getPackageUninstallService().UninstallMatchedPackages(
        "", "enu", {{"second", ""}, {"first", ""}}, QUORPackageTool::kTypeUninstall, {}, context));
    EXPECT_EQ(context.GetErrorCode(), 301);
    EXPECT_EQ(List("/var/packages"), Strings{"first"});
}

// Version 1 runs, and whatever goes wrong must leave it so.
class RunningPackage : public testing::Test {
protected:
    void SetUp() override
    {
        Install(TracedPackage("demo", "1").Info("precheckstartstop", "yes"));
        WriteUserData();
    }

    // Runs after each test of this fixture, so these checks are the main assertion of tests that
    // look at little more than an error code. A test that breaks a mount or fills a folder has to
    // leave these paths readable.
    void TearDown() override
    {
        EXPECT_EQ(InstalledPayload(), "demo 1");
        EXPECT_TRUE(IsPackageActive("demo"));
        EXPECT_TRUE(IsUserDataIntact());
        // The extractions of single operations are entries of their own beside "extract", so this
        // list shows that the failed operation cleaned up after itself.
        EXPECT_EQ(List("/volume1/@tmp/pkginstall"), Strings{"extract"});
    }

    TestPackage next_ = TracedPackage("demo", "2");
};

TEST_F(RunningPackage, SurvivesABusyLock)
{
    // The lock is held by another process for the length of the test, and both operations must
    // give up with the same code and without stopping the package.
    const Holder other([] { return Modules::getPackageLock().LockByName("demo"); });
    EXPECT_EQ(CodeOf(TryInstall(next_.Pack())), 275);
    EXPECT_EQ(CodeOf(TryUninstall("demo")), 275);
    EXPECT_EQ(EventLog(), (Strings{"1 0x13700001 demo", "3 0x13700004 demo", "3 0x13700008 demo"}));
}

TEST_F(RunningPackage, SurvivesAFullVolume)
{
    Shell("mount -o remount,size=1m /volume1");
    // TryShell, because cat ends with an error once the volume is full, and that is the aim here.
    TryShell("cat /dev/zero >/volume1/filler");
    const Json::Value outcome = TryInstall(next_.Pack());
    EXPECT_EQ(CodeOf(outcome), 279);
    EXPECT_EQ(outcome["error"]["space"], "volume");
}

TEST_F(RunningPackage, SurvivesAFullRegistry)
{
    // Moves the registry onto a small file system of its own, so that it can be filled up while
    // the volume and the rest of the system keep their space. The contents are copied back, or
    // demo would seem not to be installed.
    Shell("cp -a /var/packages /tmp/registry && mount -t tmpfs -o size=4m tmpfs /var/packages && "
          "cp -a /tmp/registry/. /var/packages");
    TryShell("cat /dev/zero >/var/packages/.filler");
    const std::string archive = next_.Pack();
    // Drops the steps of SetUp's install. The empty list at the end then proves that the shortage
    // was found before any script or worker ran, the stop included.
    TakeSteps();
    const Json::Value outcome = TryInstall(archive);
    EXPECT_EQ(CodeOf(outcome), 279);
    EXPECT_EQ(outcome["error"]["space"], "root");
    EXPECT_EQ(TakeSteps(), Strings{});
}

TEST_F(RunningPackage, SurvivesAReadOnlyRegistry)
{
    const std::string archive = next_.Pack();
    // Binding the folder onto itself makes it a mount of its own, which can be turned read-only
    // without touching the file system around it.
    Shell("mount --bind /var/packages /var/packages && mount -o remount,bind,ro /var/packages");
    TakeSteps();
    EXPECT_EQ(CodeOf(TryInstall(archive)), 297);
    EXPECT_EQ(CodeOf(TryUninstall("demo")), 314);
    EXPECT_EQ(TakeSteps(), Strings{});
}

// The old version's settings folder is written during the upgrade, so it is checked before the old version
// stops.
TEST_F(RunningPackage, SurvivesAReadOnlySettingsFolder)
{
    const std::string archive = next_.Pack();
    Shell("mount --bind /usr/quor/etc/packages /usr/quor/etc/packages && "
          "mount -o remount,bind,ro /usr/quor/etc/packages");
    EXPECT_NE(CodeOf(TryInstall(archive)), 0);
}

// The folders of the new version's tree on the volume are checked before the old version stops.
TEST_F(RunningPackage, SurvivesAReadOnlyFolderOnTheVolume)
{
    const std::string archive = next_.Pack();
    // One folder at a time is read-only, and it is unmounted at the end of its pass. If the mounts
    // piled up, the later passes would pass on the strength of the first folder's check.
    for (const std::string folder : {"/volume1/@appdata", "/volume1/@apphome", "/volume1/@apptemp"}) {
        SCOPED_TRACE(folder);
        Shell("mount --bind " + folder + " " + folder + " && mount -o remount,bind,ro " + folder);
        TakeSteps();
        EXPECT_EQ(CodeOf(TryInstall(archive)), 297);
        EXPECT_EQ(TakeSteps(), Strings{});
        Shell("umount " + folder);
    }
}

// The operation's own records go into /run, which must have room for them before the old version stops.
TEST_F(RunningPackage, SurvivesAFullRunFolder)
{
    const std::string archive = next_.Pack();
    // The filler must be in place before the upgrade begins, since the room in /run is checked up
    // front. The shortage is reported as one of the root space, not of the volume.
    TryShell("cat /dev/zero >/run/filler");
    const Json::Value outcome = TryInstall(archive);
    Shell("rm /run/filler");
    EXPECT_EQ(CodeOf(outcome), 279);
    EXPECT_EQ(outcome["error"]["space"], "root");
}

TEST_F(RunningPackage, SurvivesAVolumeThatFillsUpDuringTheExtraction)
{
    Shell("mount -o remount,size=16m /volume1");
    // The payload is 20 << 20 bytes, or 20 MiB of zeros, and the volume holds 16 MiB, so it cannot
    // fit once unpacked. The code is 261 here, and not the 279 of a volume that is full from the
    // beginning.
    EXPECT_EQ(CodeOf(TryInstall(next_.Payload("zeros", std::string(20 << 20, '\0')).Pack())), 261);
}

TEST_F(RunningPackage, SurvivesATamperedArchive)
{
    const std::string archive = next_.Pack();
    Tamper(archive);
    TakeSteps();
    EXPECT_EQ(CodeOf(TryInstall(archive)), 263);
    // Waiving the signature lets in a stranger's archive, but not one whose contents were changed:
    // the refusal and its code are the same.
    EXPECT_EQ(CodeOf(TryInstall(archive, {.signatureRequired = false})), 263);
    EXPECT_EQ(TakeSteps(), Strings{});
}

// A script that hangs is killed at the limit and fails as one that exits with an error.
TEST_F(RunningPackage, SurvivesAFailingOrHangingScript)
{
    const ShortTimeLimit limit(std::chrono::seconds(2));
    const std::string archive = next_.Pack();
    for (const bool hangs : {false, true}) {
        // Each step with the code that its failure gives. The passes build on one another: each
        // failure must leave version 1 running, or the next pass would start from a stopped
        // package.
        for (const auto& [step, code] :
             {std::pair{"demo 1 prestop", 301}, {"demo 2 preupgrade", 277}, {"demo 1 preuninst", 314}}) {
            SCOPED_TRACE(std::string(step) + (hangs ? " hangs" : " fails"));
            // A paused script stands for a hanging one: nothing releases it here, so it ends at
            // the 2 s limit set above.
            hangs ? PauseAt(step) : FailAt(step);
            const Json::Value upgrade = TryInstall(archive, kNoStart);
            EXPECT_EQ(CodeOf(upgrade), code);
            EXPECT_EQ(upgrade["stage"], "install_failed_and_started");
            // 277 belongs to preupgrade, which an uninstall does not run. The other two steps are
            // version 1's own, and fail an uninstall with the same code as the upgrade.
            if (code != 277) {
                const Json::Value uninstall = TryUninstall("demo");
                EXPECT_EQ(CodeOf(uninstall), code);
                EXPECT_EQ(uninstall["stage"], "uninstall_failed_and_started");
            }
            PauseAt("");
            FailAt("");
        }
    }
}

// The limit holds for a stranger's script too, and what it started in a session of its own ends with it. The
// install is undone, or left for a repair, as a failing script leaves it.
TEST(Lifecycle, EndsAnInstallScriptThatRunsPastTheLimitWithAllThatItStarted)
{
    using namespace std::chrono_literals;
    const ShortTimeLimit limit(2s);
    // The entries are the script that hangs, the signer, and what stays in the registry. A preinst
    // that fails is undone completely, while a failing postinst leaves the package behind for a
    // repair.
    const struct {
        const char* script;
        Signer signer;
        Strings left;
    } kCases[] = {
        {"preinst", Signer::kStranger, {}},
        {"postinst", Signer::kMaker, {"stuck"}},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.script);
        // Three kinds of process have to go: a background child, one that setsid moved into a
        // session of its own, and the one that the script waits for. Each would sleep for over
        // 1000 s, so ending within 20 s shows that the limit worked.
        const TestPackage stuck =
            TestPackage("stuck").Script(test.script, "sleep 1001 & setsid sleep 1002 & sleep 1003; exit 0");
        SystemLog log;
        const auto begin = std::chrono::steady_clock::now();
        const Json::Value outcome =
            TryInstall(stuck.Pack(test.signer), {.startAfterInstall = false, .signatureRequired = false});
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
        EXPECT_EQ(CodeOf(outcome), 276) << outcome;
        EXPECT_TRUE(log.Contains("Killed /")) << log.Text();
        EXPECT_EQ(List("/var/packages"), test.left);
        EXPECT_EQ(Exists("/volume1/@appstore/stuck"), !test.left.empty());
        // With -x, pgrep matches the exact name, and it exits with 1 when no process matches.
        EXPECT_EQ(TryShell("pgrep -x sleep").status, 1) << Shell("pgrep -a sleep || true");
    }
}

// Kills the host program and its children when the operation reaches a step, and waits for what the service
// manager still has to do.
void KillAt(const std::string& step, const std::function<Json::Value()>& operation)
{
    // The pause has to be set before the child starts, or the operation could run past the step.
    // This function uses fatal assertions, which return from it alone; a caller that must not go
    // on after them wraps the call in ASSERT_NO_FATAL_FAILURE.
    PauseAt(step);
    ChildProcess host([&] { return CodeOf(operation()); });
    ASSERT_TRUE(WaitUntil(IsPaused));
    host.Kill();
    // After the kill and not before, or the host would go on past the step. Scripts that the
    // service manager runs are no children of the host: they survive the kill, and need this
    // release to finish.
    PauseAt("");
    // An empty Job property means that systemd has nothing queued or running for the unit, so the
    // repeat does not meet a start or stop left from the killed run.
    ASSERT_TRUE(WaitUntil([] { return Shell("systemctl show --value -p Job pkgctl-demo").empty(); }));
    // A child that shares the lock may take a moment longer to die.
    ASSERT_TRUE(WaitUntil([] { return !QUORPackageTemp::IsPackageLocked("demo"); }));
}

TEST(Lifecycle, ARepairStaysWithTheDataWhenThePayloadIsGone)
{
    MountVolume("/volume2", "size=64m");
    Install(TracedPackage("demo", "1"), {.preferredVolume = "/volume2", .startAfterInstall = false});
    WriteFile("/var/packages/demo/var/data", "mine");
    const std::string archive = TracedPackage("demo", "2").Pack();
    // At postuninst the old payload is already gone. The repeat names no volume, so it has to find
    // its way back to /volume2 by what is left of the package, or the data would be missing.
    KillAt("demo 1 postuninst", [&] { return TryInstall(archive, kNoStart); });

    EXPECT_EQ(TryInstall(archive, kNoStart)["action"], "repair");
    EXPECT_EQ(ReadText("/var/packages/demo/var/data"), "mine");
}

// The versions in the list that the UI shows.
Strings ListedVersions()
{
    Json::Value list;
    EXPECT_FALSE(QUORPackageOperation::GetInstalledInfoList(false, "", "enu", {"status"}, list)->HasError());
    return Each(list["packages"], "version");
}

TEST(Lifecycle, AnUpgradeThatFailsAfterTheOldVersionsRemovalLeavesItListedForARepeat)
{
    Install(TracedPackage("demo", "1"));
    WriteUserData();
    const std::string archive = TracedPackage("demo", "2").Pack();
    FailAt("demo 2 preinst");
    EXPECT_EQ(CodeOf(TryInstall(archive, kNoStart)), 277);
    FailAt("");
    // The payload of version 1 is gone by now, but the list must still show the package, or nobody
    // could see that there is something to repeat.
    EXPECT_EQ(ListedVersions(), Strings{"1"});

    const Json::Value repeat = TryInstall(archive, kNoStart);
    EXPECT_EQ(repeat["action"], "repair");
    EXPECT_EQ(CodeOf(repeat), 0) << repeat;
    EXPECT_EQ(InstalledPayload(), "demo 2");
    // Neither call asks for a start. The package runs because it ran before the first, failed
    // upgrade, and that knowledge has to survive until the repeat.
    EXPECT_TRUE(IsPackageActive("demo"));
    EXPECT_TRUE(IsUserDataIntact());
}

// The registry filled up after the old version's removal; what is then missing of its record is no failure of
// the repair that follows.
TEST(Lifecycle, ARepeatCompletesAnUpgradeThatTheFullRegistryStoppedWithoutAnError)
{
    Install(TracedPackage("demo", "1"));
    WriteUserData();
    const std::string archive = TracedPackage("demo", "2").Pack();
    Shell("cp -a /var/packages /tmp/registry && mount -t tmpfs -o size=64m tmpfs /var/packages && "
          "cp -a /tmp/registry/. /var/packages");
    // At the new version's preinst the old version is already removed. Filling the registry
    // earlier would have the upgrade refused before it changed anything, as in
    // SurvivesAFullRegistry.
    PauseAt("demo 2 preinst");
    ChildProcess upgrade([&] { return CodeOf(TryInstall(archive, kNoStart)); });
    ASSERT_TRUE(WaitUntil(IsPaused));
    TryShell("cat /dev/zero >/var/packages/.filler");
    PauseAt("");
    EXPECT_NE(upgrade.Wait(), 0);
    Shell("rm /var/packages/.filler");

    const Json::Value repeat = TryInstall(archive, kNoStart);
    EXPECT_EQ(CodeOf(repeat), 0) << repeat;
    EXPECT_EQ(repeat["stage"], "installed_and_started");
    EXPECT_EQ(InstalledPayload(), "demo 2");
    EXPECT_TRUE(IsPackageActive("demo"));
    EXPECT_TRUE(IsUserDataIntact());
}

// The volume turned read-only: the upgrade fails before it removes anything, and once the fault is cleared
// its repeat leaves the package running as it did.
TEST(Lifecycle, AnUpgradeThatAReadOnlyVolumeStoppedRunsThePackageAgainOnItsRepeat)
{
    Install(TracedPackage("demo", "1"));
    WriteUserData();
    const std::string archive = TracedPackage("demo", "2").Pack();
    // By preupgrade the old version has stopped but is still whole, so the read-only volume stops
    // the upgrade right before its removal.
    PauseAt("demo 2 preupgrade");
    ChildProcess upgrade([&] { return CodeOf(TryInstall(archive, kNoStart)); });
    ASSERT_TRUE(WaitUntil(IsPaused));
    Shell("mount --bind /volume1 /volume1 && mount -o remount,bind,ro /volume1");
    PauseAt("");
    // An exit status has eight bits, so code 314 arrives from the child process as 314 - 256 = 58.
    EXPECT_EQ(upgrade.Wait(), 314 % 256);
    Shell("umount /volume1");
    EXPECT_EQ(ListedVersions(), Strings{"1"});
    const Json::Value repeat = TryInstall(archive, kNoStart);
    EXPECT_EQ(CodeOf(repeat), 0) << repeat;
    EXPECT_EQ(InstalledPayload(), "demo 2");
    EXPECT_TRUE(IsPackageActive("demo"));
    EXPECT_TRUE(IsUserDataIntact());
}

// A repeated upgrade of a dependency, by hand or by the daily check, starts again the dependers that the
// killed one had stopped, as the upgrade itself would have; the check does so also when the killed one had
// installed the update, and there is nothing more to upgrade.
TEST(Lifecycle, ARepeatedUpgradeStartsTheDependersThatTheKilledOneHadStopped)
{
    Store store;
    store.Offer(TracedPackage("demo", "2"));
    const std::string archive = TracedPackage("demo", "2").Pack();
    // The cases lie at both ends of the upgrade. At "app 1 stop" demo is still untouched; at "demo
    // 2 start" the update is installed, so the second check finds nothing to upgrade and must
    // start app from the record alone.
    for (const auto& [fromStore, step] : {std::pair{false, "app 1 stop"},
                                          {false, "demo 2 preinst"},
                                          {true, "app 1 stop"},
                                          {true, "demo 2 start"}}) {
        SCOPED_TRACE(std::string(fromStore ? "chkupgradepkg " : "install ") + step);
        Install(TracedPackage("demo", "1"));
        Install(TracedPackage("app", "1").Info("install_dep_packages", "demo"));
        const auto upgrade = [&] {
            if (fromStore) {
                return Json::Value(
                    QUORPackageTool::PMSCheckUpgrade(true, nullptr, nullptr, nullptr, true, false) ? 0 : 1);
            }
            return Json::Value(CodeOf(TryInstall(archive)));
        };
        KillAt(step, [&] { return upgrade(); });
        // KillAt waits for demo's unit only. The stop of app is a job of another unit and may
        // still be running.
        ASSERT_TRUE(WaitUntil([] { return Shell("systemctl show --value -p Job pkgctl-app").empty(); }));

        EXPECT_EQ(upgrade(), 0);
        EXPECT_EQ(InstalledPayload(), "demo 2");
        EXPECT_TRUE(IsPackageActive("demo"));
        EXPECT_TRUE(IsPackageActive("app"));
        // The depender goes first, so that nothing needs demo when it is removed and the next pass
        // begins with neither of them.
        for (const char* name : {"app", "demo"}) {
            TryUninstall(name);
        }
    }
}

// The check that repeats a killed upgrade may itself be killed while the update arrives: the one after it
// still knows what the first had stopped.
TEST(Lifecycle, AnUpgradeCheckKilledDuringItsDownloadLeavesTheNextOneTheDependersToStart)
{
    Store store;
    const TestPackage update = TracedPackage("demo", "2");
    store.Offer(update, J(R"({"md5": ""})"));
    const std::string archive = ReadText(update.Pack());
    std::atomic<bool> arrived = false;
    std::atomic<bool> sendsAll = false;
    const auto check = [] {
        return Json::Value(
            QUORPackageTool::PMSCheckUpgrade(true, nullptr, nullptr, nullptr, true, false) ? 0 : 1);
    };
    // The steps run from the stop of the old version to the last script of the new one, so the
    // second check meets the old version whole, half removed, gone, and replaced by an unfinished
    // new one.
    for (const char* step :
         {"demo 1 stop", "demo 1 preuninst", "demo 1 postuninst", "demo 2 preinst", "demo 2 postinst"}) {
        SCOPED_TRACE(step);
        Install(TracedPackage("demo", "1"));
        Install(TracedPackage("app", "1").Info("install_dep_packages", "demo"));
        store.Serve(Store::ArchivePath("demo"), {.body = archive});
        KillAt(step, check);
        ASSERT_FALSE(IsPackageActive("app"));

        // Reset in each pass: with the values of the pass before, the wait for the download would
        // end at once and the store would send the archive without stopping.
        arrived = false;
        sendsAll = false;
        // The store calls this with half of the archive sent. It tells the test that the download
        // is under way, then holds back the rest, so the kill falls in the middle of it.
        store.Serve(Store::ArchivePath("demo"), {.body = archive, .midway = [&] {
                                                     arrived = true;
                                                     return WaitUntil([&] { return sendsAll.load(); });
                                                 }});
        {
            ChildProcess download([&] { return CodeOf(check()); });
            ASSERT_TRUE(WaitUntil([&] { return arrived.load(); }));
            download.Kill();
        }
        // Lets the store's handler of the killed download return, which would otherwise wait on
        // until its time ran out.
        sendsAll = true;
        store.Serve(Store::ArchivePath("demo"), {.body = archive});

        EXPECT_EQ(check(), 0);
        EXPECT_EQ(InstalledPayload(), "demo 2");
        EXPECT_TRUE(IsPackageActive("demo"));
        EXPECT_TRUE(IsPackageActive("app"));
        // The record of the interrupted upgrade must be gone once a check has completed it, or
        // later checks would take it up again.
        Intent left;
        EXPECT_FALSE(Modules::getIntentService().GetByName("demo", left)) << left.GetAction();
        for (const char* name : {"app", "demo"}) {
            TryUninstall(name);
        }
    }
}

// A failed upgrade that has removed the old version leaves its record to the repeat, which starts what the
// failed one had stopped, and could not start.
TEST(Lifecycle, ARepeatOfAFailedUpgradeStartsTheDependersThatItStopped)
{
    Install(TracedPackage("demo", "1"));
    Install(TracedPackage("app", "1").Info("install_dep_packages", "demo"));
    // This build of version 2 fails in postinst, after version 1 is removed. app was stopped for
    // the upgrade and cannot start without a working demo.
    EXPECT_NE(CodeOf(TryInstall(TracedPackage("demo", "2").Script("postinst", "exit 1").Pack())), 0);
    EXPECT_FALSE(IsPackageActive("app"));

    EXPECT_EQ(CodeOf(TryInstall(TracedPackage("demo", "2").Pack())), 0);
    EXPECT_EQ(InstalledPayload(), "demo 2");
    EXPECT_TRUE(IsPackageActive("demo"));
    EXPECT_TRUE(IsPackageActive("app"));
}

// The record that a failed automatic upgrade leaves stands where its download's task stood: the next check
// finds it, and starts what the failed one had stopped.
TEST(Lifecycle, TheCheckAfterAFailedAutomaticUpgradeStartsWhatThatOneHadStopped)
{
    Store store;
    store.Offer(TracedPackage("demo", "2"));
    Install(TracedPackage("demo", "1"));
    Install(TracedPackage("app", "1").Info("install_dep_packages", "demo"));
    const auto check = [] {
        return QUORPackageTool::PMSCheckUpgrade(true, nullptr, nullptr, nullptr, true, false);
    };
    FailAt("demo 2 postinst");
    check();
    FailAt("");
    EXPECT_FALSE(IsPackageActive("app"));
    // The record has to be there, and to carry its "upgrade" property, for the next check to know
    // about app. Once that check succeeds, the record must be gone.
    Intent record;
    EXPECT_TRUE(Modules::getIntentService().GetByName("demo", record) &&
                !record.GetProperty("upgrade").empty());

    EXPECT_TRUE(check());
    EXPECT_EQ(InstalledPayload(), "demo 2");
    EXPECT_TRUE(IsPackageActive("demo"));
    EXPECT_TRUE(IsPackageActive("app"));
    EXPECT_FALSE(Modules::getIntentService().GetByName("demo", record)) << record.GetAction();
}

// A package that names itself among those that it replaces or breaks is one that it upgrades, not one that
// it removes or leaves stopped.
TEST(Lifecycle, AnUpgradeThatNamesItselfAsReplacedOrBrokenLeavesItRunning)
{
    for (const char* key : {"install_replace_packages", "install_break_packages"}) {
        SCOPED_TRACE(key);
        Install(TracedPackage("demo", "1"));
        WriteUserData();

        const Json::Value outcome = TryInstall(TracedPackage("demo", "2").Info(key, "demo").Pack());
        // Both answers are allowed: the archive may be refused or installed. What is fixed is that
        // the payload matches the answer and that the package runs.
        EXPECT_EQ(InstalledPayload(), outcome["success"] == true ? "demo 2" : "demo 1") << outcome;
        EXPECT_TRUE(IsPackageActive("demo")) << outcome["stage"];
        EXPECT_TRUE(IsUserDataIntact());
        TryUninstall("demo");
    }
}

TEST(Lifecycle, ARepeatedBatchStartsThePackageThatTheKilledOneHadStopped)
{
    Install(TracedPackage("demo", "1"));
    const Strings archives = {TracedPackage("demo", "2").Pack(),
                              TestPackage("dep", "1").Info("install_dep_packages", "demo").Pack()};
    const auto batch = [&] {
        return !QUORPackageOperation::InstallPackagesFromQbx(archives, true, "")->HasError();
    };
    // The batch orders demo before dep, which needs it, so the kill finds demo half upgraded and
    // dep not yet begun. The repeat has to finish the one and install the other.
    KillAt("demo 2 postinst", [&] { return Json::Value(batch() ? 0 : 1); });

    EXPECT_TRUE(batch());
    EXPECT_EQ(InstalledPayload(), "demo 2");
    EXPECT_TRUE(IsPackageActive("demo"));
    EXPECT_TRUE(Exists("/var/packages/dep/INFO"));
}

// A case is "operation version step". The resources of a stopped package are released by the host itself, and
// those of a running one by its unit. An upgrade, as the automatic one does, starts only what ran before, and
// chkupgradepkg upgrades from the store.
class Interrupted : public testing::TestWithParam<std::string> {};

TEST_P(Interrupted, OperationCanBeRepeated)
{
    const Strings words = util::Split(GetParam(), " ");
    const std::string& operation = words.at(0);
    const bool uninstalls = operation.starts_with("uninstall");
    const bool fromStore = operation == "chkupgradepkg";
    const bool upgrades = operation.starts_with("upgrade") || fromStore;
    // Whether the package runs before the kill, and so after the repeat. "upgrade-stopped" gives
    // false, while "upgrade" and "chkupgradepkg" give true.
    const bool runs = operation == "install" || !operation.ends_with("-stopped");
    // The version that the operation installs, which need not be the one in the case: "upgrade 1
    // stop" is killed in a step of version 1 and still has to end with version 2.
    const std::string version = upgrades ? "2" : "1";
    const auto package = [](const std::string& version) {
        return TracedPackage("demo", version).Info("precheckstartstop", "yes");
    };
    std::optional<Store> store;
    const std::string archive = package(version).Pack();
    if (fromStore) {
        store.emplace().Offer(package(version));
    }
    const auto run = [&] {
        if (fromStore) {
            // The check reports success or failure without a stage, so an empty object stands in
            // for the outcome, and the stage and code are compared for the other operations alone.
            EXPECT_TRUE(QUORPackageTool::PMSCheckUpgrade(true, nullptr, nullptr, nullptr, true, false));
            return Json::Value(Json::objectValue);
        }
        return uninstalls ? TryUninstall("demo")
                          : TryInstall(archive, upgrades ? kNoStart : PackageInstallParam{});
    };
    if (operation != "install") {
        Install(package("1"), {.startAfterInstall = runs});
    }
    WriteUserData();

    ASSERT_NO_FATAL_FAILURE(KillAt("demo " + words.at(1) + " " + words.at(2), run));
    // A killed upgrade must leave one version listed, old or new, but not both and not none. A
    // killed install or uninstall may also leave the package unlisted.
    if (upgrades) {
        EXPECT_EQ(ListedVersions().size(), 1U);
    } else {
        EXPECT_LE(ListedVersions().size(), 1U);
    }

    const Json::Value outcome = run();
    if (!fromStore) {
        const char* stage = runs ? "installed_and_started" : "installed_and_stopped";
        EXPECT_EQ(outcome["stage"], uninstalls ? "uninstalled" : stage) << outcome;
        EXPECT_EQ(CodeOf(outcome), 0) << outcome;
    }
    EXPECT_EQ(ListedVersions(), uninstalls ? Strings{} : Strings{version});
    EXPECT_EQ(InstalledPayload(), uninstalls ? "" : "demo " + version);
    EXPECT_EQ(IsPackageActive("demo"), !uninstalls && runs);
    EXPECT_TRUE(IsUserDataIntact());
}

// Steps turns each group into full cases, such as "upgrade 1 prestop". For the upgrades, 1 marks
// the steps of the old version's removal and 2 those of the new version's install. The names swap
// blanks and hyphens for underscores, since GoogleTest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    AtEachStep, Interrupted,
    testing::ValuesIn(
        Steps("install 1: prereplace acquire-preinst preinst acquire-postinst postinst "
              "postreplace acquire-enable acquire-startup start;"
              "upgrade 1: prestop stop release-halt release-disable preuninst release-preuninst "
              "release-postuninst postuninst;"
              "upgrade-stopped 1: release-halt release-disable;"
              "upgrade 2: preupgrade prereplace acquire-preinst preinst acquire-postinst "
              "postinst postreplace postupgrade acquire-enable acquire-startup start;"
              "uninstall 1: prestop stop release-halt release-disable preuninst release-preuninst "
              "release-postuninst postuninst;"
              "uninstall-stopped 1: release-halt release-disable;"
              "chkupgradepkg 1: stop preuninst postuninst;"
              "chkupgradepkg 2: preinst postinst postupgrade start")),
    [](const auto& step) { return util::ReplaceAll(util::ReplaceAll(step.param, " ", "_"), "-", "_"); });

// The status that the UI's list shows for the one package.
std::string ListedStatus()
{
    Json::Value list;
    EXPECT_FALSE(QUORPackageOperation::GetInstalledInfoList(false, "", "enu", {"status"}, list)->HasError());
    // Reads the first entry, so it is meant for tests in which one package is installed.
    return list["packages"][0]["additional"]["status"].asString();
}

int StartCode()
{
    // Asks the service for the start directly and returns its code, so that a test can tell a
    // refusal from other failures.
    QUORPackageOperation::OperationContext context;
    Modules::getPackageStartStopService().StartStopPackageByName("admin", "enu", "demo", true,
                                                                 QUORPackageTool::kTypeStart, {}, context);
    return context.GetErrorCode();
}

// A case is "operation step": the first step of the removal of version 1 that undoes a part of it, in a plain
// uninstall or in an upgrade, of a package that runs or of one that is stopped.
class KilledWhileRemoved : public testing::TestWithParam<std::string> {};

TEST_P(KilledWhileRemoved, PackageIsListedAsBrokenUntilTheRepeatFinishesIt)
{
    const Strings words = util::Split(GetParam(), " ");
    const std::string& operation = words.at(0);
    const bool uninstalls = operation.starts_with("uninstall");
    const std::string archive = TracedPackage("demo", "2").Pack();
    const auto run = [&] { return uninstalls ? TryUninstall("demo") : TryInstall(archive, kNoStart); };
    Install(TracedPackage("demo", "1"), {.startAfterInstall = !operation.ends_with("-stopped")});
    WriteUserData();

    ASSERT_NO_FATAL_FAILURE(KillAt("demo 1 " + words.at(1), run));
    EXPECT_EQ(ListedVersions(), Strings{"1"});
    EXPECT_EQ(ListedStatus(), "broken");
    // A half-removed package must not start, even though its unit or some of its files may still
    // be there: the repeat has to finish the removal first.
    EXPECT_EQ(StartCode(), QUORPackageTool::kErrStartFailed);
    EXPECT_FALSE(IsPackageActive("demo"));

    const Json::Value repeat = run();
    EXPECT_EQ(CodeOf(repeat), 0) << repeat;
    EXPECT_EQ(ListedVersions(), uninstalls ? Strings{} : Strings{"2"});
    EXPECT_TRUE(IsUserDataIntact());
}

// For a running package the halt and disable releases belong to the stop, which takes nothing
// away, so release-preuninst is the first to undo a part. A stopped package has no such stop, and
// its removal begins with release-halt.
INSTANTIATE_TEST_SUITE_P(AtTheFirstUndoingStep, KilledWhileRemoved,
                         testing::Values("uninstall release-preuninst", "uninstall-stopped release-halt",
                                         "upgrade release-preuninst", "upgrade-stopped release-halt"),
                         [](const auto& step) {
                             return util::ReplaceAll(util::ReplaceAll(step.param, " ", "_"), "-", "_");
                         });

const std::string kDemoLog = "/var/log/packages/demo.log";

// The package command's install of the archive under strace, which kills it as it makes its `write`th write
// into the package's log (from 1) on one thread, before that write is made; 0 kills it at none. The writes of
// a whole run are kept in `writes`, one line each.
void InstallTracingLogWrites(const std::string& archive, long write, const std::string& writes = "/dev/null")
{
    // -f follows child processes, -P limits the trace to calls on the log, and -s 4096 keeps
    // strace from cutting the lines short, which the search for a pattern needs. With `write` at 3
    // the option ends in when=3, and the third write brings the signal.
    TryShell(std::string(kStrace) + "-f -qq -s 4096 -o " + writes + " -P " + kDemoLog + " -e trace=write" +
             (write > 0 ? " -e inject=write:signal=KILL:when=" + std::to_string(write) : "") + " " +
             kPackageCommand + " install " + archive + " >/dev/null 2>&1");
}

// A case is the line of the package's log, a glob of what follows its time, at whose writing the upgrade from
// 1 to 2 is killed: at an End line, the file operation that it names is done and nothing after it. The old
// version's record is emptied before the new payload's folder is made.
class KilledAfterOperation : public testing::TestWithParam<std::string> {};

TEST_P(KilledAfterOperation, UpgradeStaysListedAndCanBeRepeated)
{
    const std::string pattern = "upgrade demo 2 " + GetParam();
    const auto matches = [&](const std::string& line) {
        return fnmatch(pattern.c_str(), line.c_str(), 0) == 0;
    };
    const auto logged = [&] {
        return std::ranges::count_if(ReadLines(kDemoLog), [&](const std::string& line) {
            // Drops the time, which ends at the first tab. In a line without a tab, find gives
            // npos, which wraps to 0 when 1 is added, so the whole line is compared.
            return matches(line.substr(line.find('\t') + 1));
        });
    };
    // Which of the upgrade's writes into the log that is, from a whole run.
    const std::string archive = TracedPackage("demo", "2").Pack();
    Install(TracedPackage("demo", "1"));
    InstallTracingLogWrites(archive, 0, "/tmp/writes");
    const Strings writes = ReadLines("/tmp/writes");
    // strace prints a tab and a line end as the two characters \t and \n, hence the doubled
    // backslashes and the step of 2. From "12:00\tupgrade demo 2 Begin x\n" this takes "upgrade
    // demo 2 Begin x".
    const auto written = std::ranges::find_if(writes, [&](const std::string& call) {
        const std::size_t tab = call.find("\\t");
        return tab != std::string::npos && matches(call.substr(tab + 2, call.find("\\n") - tab - 2));
    });
    ASSERT_NE(written, writes.end()) << util::Join(writes, "\n");
    ASSERT_EQ(ListedVersions(), Strings{"2"});
    // The second run must start from the same state as the traced one, or its writes would not
    // fall at the same counts. The log itself stays, with the one matching line of the whole run.
    ASSERT_EQ(CodeOf(TryUninstall("demo")), 0);

    Install(TracedPackage("demo", "1"));
    WriteUserData();
    // strace counts the calls of each thread apart.
    const std::string thread = written->substr(0, written->find(' '));
    // Counts the thread's writes up to and including the matching one: if it made the 1st, 3rd and
    // 4th traced writes and the 4th matches, the result is 3. The blank after the thread's number
    // keeps 12 from matching 123.
    const long at = std::count_if(writes.begin(), std::next(written), [&](const std::string& call) {
        return call.starts_with(thread + ' ') && util::Contains(call, " write(");
    });
    InstallTracingLogWrites(archive, at);
    // The line that it was killed at stands once, from the whole run.
    EXPECT_EQ(logged(), 1) << Shell("tail -n 2 " + kDemoLog);
    // The kill came from strace and not from KillAt, so the same two waits are needed here before
    // the repeat.
    ASSERT_TRUE(WaitUntil([] { return Shell("systemctl show --value -p Job pkgctl-demo").empty(); }));
    ASSERT_TRUE(WaitUntil([] { return !QUORPackageTemp::IsPackageLocked("demo"); }));
    EXPECT_EQ(ListedVersions().size(), 1U);

    const Json::Value repeat = TryInstall(archive);
    EXPECT_EQ(CodeOf(repeat), 0) << repeat;
    EXPECT_EQ(ListedVersions(), Strings{"2"});
    EXPECT_EQ(InstalledPayload(), "demo 2");
    EXPECT_TRUE(IsPackageActive("demo"));
    EXPECT_TRUE(IsUserDataIntact());
    // The new version's registry entry is put together under @staged before it takes its place,
    // and a finished repeat must leave nothing of it, including what the killed run had put there.
    EXPECT_FALSE(Exists("/var/packages/@staged"));
}

INSTANTIATE_TEST_SUITE_P(WhileTheTreeIsReplaced, KilledAfterOperation,
                         testing::Values("Begin /bin/mkdir -p /volume1/@appstore/demo",
                                         "End /bin/mv -f */package /volume1/@appstore/demo *",
                                         "End /bin/touch /var/packages/@staged/demo/installing *",
                                         "End /bin/mv -f */INFO /var/packages/@staged/demo/INFO *",
                                         "End /bin/mv -f */scripts /var/packages/@staged/demo/scripts *",
                                         "End /bin/mv -f */conf /var/packages/@staged/demo/conf *",
                                         "End /bin/rm -rf /var/packages/@staged/demo *"),
                         [](const auto& line) {
                             // Stars are dropped and other characters that a test name may not
                             // hold become underscores: "End /bin/rm -rf" gives "End__bin_rm__rf".
                             // The cast is needed because isalnum is undefined for negative values
                             // of char.
                             std::string name = line.param;
                             std::erase(name, '*');
                             std::ranges::replace_if(
                                 name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                                 '_');
                             return name;
                         });

} // namespace
} // namespace test
