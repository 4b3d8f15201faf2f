/*
 * Installs small packages built on the spot and compares what they leave behind: the registry
 * under /var/packages, the folders under /volume1, the outcome's JSON, the event log and the
 * recorded notifications. A test builds its package with TestPackage or TracedPackage, hands it to
 * Install or TryInstall, and then reads the system's files. FailAt chooses the step of a traced
 * package that is to fail, and TakeSteps tells which steps ran. Many expectations list whole
 * folders under fixed paths and names such as demo, so a test needs a system on which earlier ones
 * left nothing.
 */
#include "quorpkg/context.h"
#include "quorpkg/events.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "tool/script_limits.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <sys/wait.h>

namespace test {
namespace {

using namespace QUORPackageCore;
using QUORPackageTool::kDependencySectionLimit;
using util::Contains;

const std::string kDemo = "/var/packages/demo";

TEST(Install, LaysOutThePackageAndLeavesNoTemporaryFiles)
{
    // Both folders exist before the package does: a file in @appdata must survive the install,
    // while @apptemp must come out empty.
    WriteFile("/volume1/@appdata/demo/old", "kept");
    WriteFile("/volume1/@apptemp/demo/old", "dropped");
    // Made with 0755 so that the 0700 expected below shows that the install sets the mode of a
    // folder it finds, not just of one it makes.
    MakeFolder("/volume1/@apphome/demo", 0755);
    // The host's own, which the registry must not take.
    umask(0);

    const Json::Value outcome = Install(TestPackage("demo")
                                            .Info("displayname", "The Demo")
                                            .Member("PACKAGE_ICON_256.PNG", "icon")
                                            .Member("WIZARD_UIFILES/uninstall_uifile", "[]"),
                                        Unbooted());

    EXPECT_EQ(outcome["stage"], "installed_and_stopped");
    EXPECT_EQ(outcome["status"], "stop");
    EXPECT_EQ(outcome["packageName"], "The Demo");
    // The list is exact: the icon does not stay as a file of its own but becomes the last line of
    // INFO, and no "installing" marker is left once the install has succeeded.
    EXPECT_EQ(List(kDemo),
              (Strings{"INFO", "WIZARD_UIFILES", "conf", "etc", "home", "scripts", "target", "tmp", "var"}));
    for (const auto& [link, folder] : {std::pair{"/target", "/volume1/@appstore/demo"},
                                       {"/var", "/volume1/@appdata/demo"},
                                       {"/tmp", "/volume1/@apptemp/demo"},
                                       {"/home", "/volume1/@apphome/demo"},
                                       {"/etc", "/usr/quor/etc/packages/demo"}}) {
        EXPECT_EQ(TargetOf(kDemo + link), folder);
        EXPECT_EQ(OwnerOf(folder), "demo:demo") << folder;
    }
    EXPECT_EQ(OwnerOf(kDemo + "/target/README"), "demo:demo");
    // The find prints whatever is not root's or can be written by group or others, so an output of
    // just "root 755" means that it found nothing. With the umask at 0, modes have to be set on
    // purpose for this to hold.
    EXPECT_EQ(Shell("cd " + kDemo +
                    " && stat -c '%U %a' . && find INFO WIZARD_UIFILES conf scripts \\( ! -user root "
                    "-o -perm /022 \\) -print"),
              "root 755");
    for (const auto& [folder, mode] : {std::pair{"/volume1/@apphome/demo", 0700U},
                                       {"/volume1/@apptemp/demo", 0750U},
                                       {"/usr/quor/etc/packages/demo", 0750U}}) {
        EXPECT_EQ(ModeOf(folder), mode) << folder;
    }
    EXPECT_EQ(ReadText(kDemo + "/var/old"), "kept");
    EXPECT_EQ(List("/volume1/@apptemp/demo"), Strings{});
    EXPECT_TRUE(ReadText(kDemo + "/INFO").ends_with("package_icon_256=\"aWNvbg==\"\n"));
    EXPECT_TRUE(Exists("/usr/local/lib/systemd/system/pkgctl-demo.service"));

    // Extractions go to folders with a random suffix beside "extract"; the exact list shows that
    // this install's one is gone.
    EXPECT_EQ(List("/volume1/@tmp/pkginstall"), Strings{"extract"});
    EXPECT_EQ(List("/tmp/quorpkg/pkginstall"), Strings{});
    // The event carries the display name, where a package without one is logged by its package
    // name.
    EXPECT_EQ(EventLog(), Strings{"1 0x13700001 The Demo"});
    EXPECT_TRUE(ToolCalls("quorqvxnotify").empty());
}

TEST(Install, TellsScriptsWhereTheyAreAndWhatTheWizardAndTheWorkersSaid)
{
    // The script reports through QUORPKG_TEMP_LOGFILE, whose content becomes its "message".
    // ${FROM_WORKER-no} gives "no" only while the variable is unset, so the message shows whether
    // a worker had already spoken when the script ran. The "|" sets the folder listing apart from
    // the destination, as either can be empty.
    const std::string report =
        R"sh(printf %s "$(id -un) $QUORPKG_PKG_STATUS $colour ${FROM_WORKER-no} )sh"
        R"sh(${QUORPKG_OLD_PKGVER-none} $(ls "$QUORPKG_PKGINST_TEMP_DIR" 2>/dev/null))sh"
        R"sh(|$QUORPKG_PKGDEST" >"$QUORPKG_TEMP_LOGFILE")sh";
    // The postreplace script would fail the install if it ran, but its mode 0644 makes it no
    // executable: it is passed over and has no entry among the outcome's scripts.
    const auto package = [&](const std::string& name) {
        return TracedPackage(name, "1")
            .Member("WIZARD_UIFILES/install_uifile",
                    R"([{"items": [{"key": "colour", "defaultValue": "red"}]}])")
            .Script("prereplace", report)
            .Script("preinst", report)
            .Script("postinst", report)
            .Member("scripts/postreplace", "#!/bin/sh\nexit 1", 0644);
    };

    // prereplace runs before the first worker and so says "no", the later two say "yes". README is
    // listed until the payload has moved; from then on the listing is empty and QUORPKG_PKGDEST is
    // set, as postinst's message shows.
    EXPECT_EQ(Install(package("demo"), Unbooted())["scripts"], J(R"([
        {"type": "prereplace", "code": 0, "message": "demo INSTALL red no none README|"},
        {"type": "preinst", "code": 0, "message": "demo INSTALL red yes none README|"},
        {"type": "postinst", "code": 0, "message": "demo INSTALL red yes none |/volume1/@appstore/demo"}])"));
    EXPECT_TRUE(Contains(ReadText("/var/log/packages/demo.log"), "install demo 1 Begin"));
    EXPECT_EQ(List("/var/log/packages"), Strings{"demo.log"});

    // An answer given with the install wins over the wizard's defaultValue: "blue" replaces "red"
    // in the first script's message.
    PackageInstallParam answered = Unbooted();
    answered.installData["colour"] = "blue";
    EXPECT_EQ(Install(package("other"), answered)["scripts"][0]["message"],
              "other INSTALL blue no none README|");
}

TEST(Install, DoesNotReadThroughALinkInPlaceOfAScriptsMessage)
{
    WriteFile("/root/secret", "secret", 0600);
    // The script puts a link to a file of mode 0600 where its message is expected. The "|| true"
    // keeps its status at 0 even if ln fails, so the install goes on to the point where the
    // message is read.
    const auto package =
        TestPackage("demo").Script("preinst", R"(ln -sf /root/secret "$QUORPKG_TEMP_LOGFILE" || true)");
    EXPECT_EQ(Install(package, Unbooted())["scripts"][0]["message"], "");
}

// An install lets the children of its workers exit while it goes on, and has reaped them by its end.
TEST(Install, LeavesNoChildOfItsWorkersUnreaped)
{
    // The first round is a fresh install and the second an upgrade over it, so both paths are
    // covered.
    for (const char* version : {"1.0-1", "2.0-1"}) {
        SCOPED_TRACE(version);
        Install(TracedPackage("demo", version), Unbooted());
        // Shows that the workers did run in this round; without that, finding no children below
        // would prove nothing.
        EXPECT_EQ(std::ranges::count(TakeSteps(), std::string("demo ") + version + " acquire-postinst"), 1);
        siginfo_t info{};
        // waitid returns -1 with ECHILD only if the process has no children at all. A child still
        // running would give 0 because of WNOHANG, and so would one that has exited but was not
        // reaped; WNOWAIT leaves such a child in place.
        EXPECT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST(Install, IsNotRefusedForTheCyclesOfOtherPackages)
{
    // One package depends on itself and two on each other. Place puts them in the registry without
    // an install, which might refuse them; demo depends on none of the three.
    TestPackage("self").Info("install_dep_packages", "self").Place();
    TestPackage("ping").Info("install_dep_packages", "pong").Place();
    TestPackage("pong").Info("install_dep_packages", "ping").Place();

    EXPECT_EQ(Install(TestPackage("demo"), Unbooted())["stage"], "installed_and_stopped");
    EXPECT_TRUE(Exists(kDemo + "/INFO"));
}

TEST(Install, ReadsConflictsInTimeForEveryLaterInstallAndRefusesMoreSectionsThanItsBound)
{
    // As many sections as a package may have, and almost as many bytes.
    const auto conflicts = [](std::size_t sections) {
        // Each section has a header, a version line and a comment as filler, 52 to 55 bytes by the
        // digits of its number. For 4096 sections that makes 10 * 52 + 90 * 53 + 900 * 54 + 3096 *
        // 55 = 224170 bytes, below the 262144 that the error message below names.
        std::string text;
        for (std::size_t i = 0; i < sections; ++i) {
            text += util::Format("[other%zu]\npkg_min_ver=1.0\n# %s\n", i, std::string(24, '-').c_str());
        }
        return text;
    };
    // If the text outgrew the byte limit, "wide" would be refused and the later refusal could no
    // longer be put down to the number of sections.
    ASSERT_LT(conflicts(kDependencySectionLimit).size(), QUORPackageTool::kDependencyFileLimit);
    // Each install reads the conflicts of every installed package; the sanitizer's build is slower.
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::chrono::milliseconds kInTime{4000};
#else
    // The time is for all three installs together, not for each.
    constexpr std::chrono::milliseconds kInTime{2000};
#endif
    const auto start = std::chrono::steady_clock::now();
    // "wide" brings the conflicts along; the two installs after it have none of their own and
    // still have to read those of "wide".
    Install(TestPackage("wide").Conf("PKG_CONX", conflicts(kDependencySectionLimit)), Unbooted());
    Install(TestPackage("demo"), Unbooted());
    Install(TestPackage("other"), Unbooted());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count(),
              kInTime.count());

    // One section more adds 55 bytes and makes 224225, still within the byte limit, so it is the
    // count that gets this package refused.
    const Json::Value outcome = TryInstall(
        TestPackage("wider").Conf("PKG_CONX", conflicts(kDependencySectionLimit + 1)).Pack(), Unbooted());
    EXPECT_EQ(CodeOf(outcome), 261);
    EXPECT_EQ(outcome["error"]["description"],
              "invalid PKG_CONX, it must hold at most 4096 sections in 262144 bytes");
    EXPECT_FALSE(Exists("/var/packages/wider"));
}

TEST(Install, StopsAtTheStepThatFailsAndSaysWhich)
{
    // lastStep is the last step that the package recorded. It differs from the failing step in one
    // row: after a failed acquire-postinst, postreplace is still the last on record, whereas a
    // failed postinst is itself the last. registered tells whether the package had reached the
    // registry by then; the three steps before that leave no entry.
    const struct {
        std::string step;
        const char* description;
        std::string lastStep;
        bool registered;
    } cases[] = {
        {"prereplace", "failed to run prereplace script", "prereplace", false},
        {"acquire-preinst", "failed to run preinst worker", "acquire-preinst", false},
        {"preinst", "failed to run preinst script", "preinst", false},
        {"acquire-postinst", "failed to acquire postinst worker", "postreplace", true},
        {"postinst", "failed to run postinst script", "postinst", true},
        {"postreplace", "failed to run postreplace script", "postreplace", true},
    };
    for (const auto& [step, description, lastStep, registered] : cases) {
        SCOPED_TRACE(step);
        // A name for each case keeps registry entries and logs apart, since the later cases leave
        // their package registered.
        const std::string name = "pkg-" + step;
        const std::string archive = TracedPackage(name, "1").Pack();
        FailAt(name + " 1 " + step);

        const Json::Value outcome = TryInstall(archive, Unbooted());

        EXPECT_EQ(CodeOf(outcome), 276);
        EXPECT_EQ(outcome["error"]["description"], description);
        // Only a failed worker adds worker_msg, and for a worker the cause stays empty; for a
        // script it is the other way round.
        EXPECT_EQ(outcome["error"].isMember("worker_msg"), step.starts_with("acquire"));
        // The workers name their failure in their message; a script's is where its output went.
        EXPECT_EQ(outcome["error"]["cause"].asString(),
                  step.starts_with("acquire") ? ""
                                              : "scripts/" + step +
                                                    " exited with status 1: what it wrote is in the script's "
                                                    "message and in /var/log/packages/" +
                                                    name + ".log; mend what it names, then try again.");
        EXPECT_EQ(outcome["stage"], "install_failed");
        EXPECT_EQ(TakeSteps().back(), name + " 1 " + lastStep);
        EXPECT_EQ(Exists("/var/packages/" + name), registered);
        // The marker stays in the registry entry of an install that did not finish, while a
        // finished one has none.
        EXPECT_EQ(Exists("/var/packages/" + name + "/installing"), registered);
        EXPECT_EQ(EventLog().back(), "3 0x13700002 " + name);
        // The extraction has to go after a failure too, at whichever step it came.
        EXPECT_EQ(List("/volume1/@tmp/pkginstall"), Strings{"extract"});
    }
}

// A registry entry that cannot take the staged tree's place, here a mount point, fails the install with the
// path and the errno.
TEST(Install, ThatCannotRegisterNamesThePathAndTheError)
{
    Install(TestPackage("demo"), Unbooted());
    // Binding the folder onto itself changes nothing in it but makes it a mount point, which Linux
    // refuses to rename or remove with EBUSY. The upgrade to 2.0-1 must do just that to put its
    // own tree there.
    Shell("mount --bind " + kDemo + " " + kDemo);

    const Json::Value outcome = TryInstall(TestPackage("demo", "2.0-1").Pack(), Unbooted());

    EXPECT_EQ(CodeOf(outcome), 263) << outcome;
    EXPECT_TRUE(Contains(outcome["error"]["cause"].asString(),
                         "path=[/var/packages/demo] err=[Device or resource busy]"))
        << outcome;
}

// The wizard's reader says only that none of its files gave the pages, so each file that is there is named.
TEST(Install, ThatCannotReadItsWizardNamesTheWizardsFiles)
{
    // The first file is no JSON at all. In the second case one file holds valid JSON that is an
    // object instead of an array, and the other is a script that exits with 1; both are named, in
    // sorted order, where "." comes before "_".
    const struct {
        TestPackage package;
        const char* named;
    } cases[] = {
        {TestPackage("demo").Member("WIZARD_UIFILES/install_uifile", "{"), "WIZARD_UIFILES/install_uifile"},
        {TestPackage("demo")
             .Member("WIZARD_UIFILES/install_uifile_enu", R"({"not": "pages"})")
             .Member("WIZARD_UIFILES/install_uifile.sh", "#!/bin/sh\nexit 1", 0755),
         "WIZARD_UIFILES/install_uifile.sh, WIZARD_UIFILES/install_uifile_enu"},
    };
    for (const auto& [package, named] : cases) {
        SCOPED_TRACE(named);
        const Json::Value outcome = TryInstall(package.Pack(), Unbooted());

        EXPECT_EQ(CodeOf(outcome), 276);
        EXPECT_EQ(outcome["error"]["description"],
                  "failed to load install wizard for preparing default wizard value");
        EXPECT_TRUE(outcome["error"]["cause"].asString().starts_with(
            std::string(named) + ": gave no JSON array of the wizard's pages"))
            << outcome["error"];
        // The wizard is read before anything is registered, so a failure here leaves no entry to
        // clear up.
        EXPECT_FALSE(Exists(kDemo));
    }
}

TEST(Install, EmitsEventsAndRunsPluginsThatCannotStopIt)
{
    // Static, because the handlers capture nothing and so can reach only a variable with static
    // storage; it also outlives the test, should a handler be called later.
    static Strings events;
    for (const char* event : {kEventInstall, kEventRegistered, kEventUninstall, kEventUnregistered}) {
        Modules::getPackageEventService().on(event, [](const std::string& name, const Json::Value& data) {
            events.push_back(name + " " + data["stage"].asString() + " " + data["finished"].asString());
        });
    }
    for (const std::string kind : {"install", "uninstall"}) {
        // The plugin logs its first argument, the package and what lies in @appstore at that
        // moment, then exits with 1, which must not stop the operation.
        WriteScript("/usr/local/plugin/package_" + kind + "/watcher",
                    "echo " + kind +
                        " $1 $PKGNAME $PKGVERSION $(ls /volume1/@appstore) >>/tmp/plugins; exit 1");
    }

    Install(TestPackage("demo"), Unbooted());
    EXPECT_EQ(TryUninstall("demo")["success"], true);

    // "finished" is true only in the last event of each operation. The registry events fall in
    // between: the package is registered during the stage "install" and unregistered during
    // "postuninstall".
    EXPECT_EQ(events,
              (Strings{"pkg_install prepare_install false", "pkg_registered install false",
                       "pkg_install installed_and_stopped true", "pkg_uninstall prepare_uninstall false",
                       "pkg_unregistered postuninstall false", "pkg_uninstall uninstalled true"}));
    // The listing at the end of a line dates the call: the --pre call of the install sees no
    // payload yet and its --post call sees demo, and for the removal it is the reverse.
    EXPECT_EQ(ReadLines("/tmp/plugins"),
              (Strings{"install --pre demo 1.0-1", "install --post demo 1.0-1 demo",
                       "uninstall --pre demo 1.0-1 demo", "uninstall --post demo 1.0-1"}));
}

TEST(Install, FailsWhenTheServiceManagerCannotReload)
{
    // Unlike its neighbours this install is not given Unbooted(), so it does ask the service
    // manager to reload, and a failed reload fails the install.
    const Json::Value outcome = TryInstall(TestPackage("demo").Pack());
    EXPECT_EQ(CodeOf(outcome), 263);
    EXPECT_EQ(outcome["error"]["description"], "failed to do daemon-reload");
}

TEST(Install, DoesNotGiveAPackageTheSystemFileThatHasItsName)
{
    // A package's etc folder is /usr/quor/etc/packages/ plus its name, and an install gives that
    // path to the package's user. Here a regular file is already there, so the package is refused
    // and the file stays root's.
    WriteFile("/usr/quor/etc/packages/feeds", "[]");
    EXPECT_EQ(CodeOf(TryInstall(TestPackage("feeds").Pack(), Unbooted())), 261);
    EXPECT_EQ(OwnerOf("/usr/quor/etc/packages/feeds"), "root:root");
    EXPECT_FALSE(Exists("/var/packages/feeds"));
}

TEST(Install, LeavesNoScriptsBehindWithoutTheirPrivilegeFile)
{
    // Just above the room that an install asks of the registry before it starts.
    Shell("mount -t tmpfs -o size=10752k registry /var/packages");
    // The filler takes 11 * 1024 = 11264 KiB and the registry has 10752, so the install passes its
    // check of the room, then runs out of it while it writes there.
    const auto package = TestPackage("demo")
                             .Script("preuninst", "id -u >/tmp/ran-as")
                             .Member("WIZARD_UIFILES/filler", std::string(11 << 20, 'x'));

    EXPECT_EQ(CodeOf(TryInstall(package.Pack(), Unbooted())), 263);
    EXPECT_EQ(TryUninstall("demo")["success"], true);
    // The script would have written the id of the user it ran as, 0 for root. Empty text means
    // that the removal did not run it.
    EXPECT_EQ(ReadText("/tmp/ran-as"), "");
}

TEST(Install, LinksOnlyLegalUiFoldersAndUninstallRemovesThem)
{
    const std::string desktop = "/usr/quor/quorman/webman/3rdparty";
    // A link left from before has the name that the package wants and points to a path outside the
    // registry; the install replaces it.
    MakeLink("/stale", desktop + "/Main");

    // qvxuidir holds pairs of link name and payload folder. "Main:ui" is a real folder and gets
    // its link; "Out:link" names a symbolic link to /etc and gets none. The payload is packed
    // again because the link is added after it was first laid out.
    Install(TestPackage("demo")
                .Info("qvxuidir", "Main:ui Out:link")
                .Payload("ui/config", "{}")
                .BeforePacking("ln -s /etc ../payload/link && tar czf package.tgz -C ../payload ."),
            Unbooted());
    EXPECT_EQ(List(desktop), Strings{"Main"});
    EXPECT_EQ(TargetOf(desktop + "/Main"), kDemo + "/target/ui");

    TryUninstall("demo");
    EXPECT_EQ(List(desktop), Strings{});
}

TEST(Install, TakesNoUiLinkOfAnotherInstalledPackage)
{
    const std::string desktop = "/usr/quor/quorman/webman/3rdparty/";
    WriteFile(desktop + "system", "kept");
    Install(TestPackage("victim").Info("qvxuidir", "victim:ui").Payload("ui/config", "{}"), Unbooted());
    // Not even the maker's package takes them; a stranger's may not name them at all.
    const auto thief =
        TestPackage("thief").Info("qvxuidir", "victim:ui system:ui").Payload("ui/config", "{}");
    EXPECT_NE(InstallAsStranger(thief)["success"], true);
    // The second round installs the package over itself, and that must leave the victim's link and
    // the system's file alone as well.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(TryInstall(thief.Pack(), Unbooted())["success"], true);
        EXPECT_EQ(TargetOf(desktop + "victim"), "/var/packages/victim/target/ui");
        EXPECT_EQ(ReadText(desktop + "system"), "kept");
    }
    // The removal goes through the same names in qvxuidir and must not take away what the package
    // never got.
    EXPECT_EQ(TryUninstall("thief")["success"], true);
    EXPECT_EQ(List(desktop), (Strings{"system", "victim"}));

    // A link of a package that has gone is free again.
    Shell("rm -r /var/packages/victim");
    EXPECT_EQ(TryInstall(thief.Pack(), Unbooted())["success"], true);
    EXPECT_EQ(TargetOf(desktop + "victim"), "/var/packages/thief/target/ui");
}

TEST(Install, GrantsApplicationsToAdministratorsAndDeniesThemToGuests)
{
    // -N gives the users no group of their own, and --badname lets useradd accept the capital in
    // Admin.
    Shell("for user in alice Admin; do useradd --badname -N -G administrators $user; done");
    // The LDAP suffix gives the group administrators@corp and the domain gives Ops; both show up
    // in the rows for "All".
    WriteFile("/var/lib/qvx/directory.json",
              R"({"ldap": {"suffix": "corp"}, "domain": {"admin_groups": ["Ops"]}})");
    Install(TestPackage("demo")
                .Info("qvxuidir", "ui")
                .Info("qvxappname", "Each Local All Fixed Odd")
                .Payload("ui/config", R"({
        "app.js": {
            "Each": {"grantPrivilege": "all"},
            "Local": {"grantPrivilege": "local", "advanceGrantPrivilege": true},
            "All": {"grantPrivilege": "all", "advanceGrantPrivilege": true},
            "Fixed": {"grantPrivilege": "all", "configablePrivilege": false, "advanceGrantPrivilege": true},
            "Odd": {"grantPrivilege": ["all"]},
            "Undeclared": {"grantPrivilege": "all"}
        },
        "version": 2})"),
            Unbooted());

    // Each row is printed as holder:application. "All" goes to the local and the directory groups,
    // "Local" just to the local group, and "Each", without advanceGrantPrivilege, to the user
    // alice. Fixed cannot be configured, Odd has a list where a string belongs, and Undeclared is
    // not in qvxappname, so these three give no row; "version", which is no object, is passed
    // over.
    EXPECT_EQ(Shell("grep allow /etc/quorappprivilege.db | cut -f3,4 | tr '\\t\\n' ': '"),
              "administrators:All administrators@corp:All Ops:All alice:Each administrators:Local ");
    // Guests are denied every application that qvxappname declares, Fixed and Odd included, though
    // nobody was granted those.
    EXPECT_EQ(Shell("grep QuorvaneGuests.*deny /etc/quorappprivilege.db | cut -f4 | xargs"),
              "Each Local All Fixed Odd");
}

TEST(Install, TakesNoGrantsThroughALinkOutOfThePayload)
{
    // The grants are valid and would give administrators a row if they were read, so the empty
    // result below comes from the link and not from the content.
    WriteFile("/tmp/grants",
              R"({"app.js": {"All": {"grantPrivilege": "all", "advanceGrantPrivilege": true}}})");
    Install(
        TestPackage("demo")
            .Info("qvxuidir", "ui")
            .Info("qvxappname", "All")
            .Payload("ui/README", "")
            .BeforePacking("ln -s /tmp/grants ../payload/ui/config && tar czf package.tgz -C ../payload ."),
        Unbooted());
    // TryShell, because grep ends with status 1 when no line matches, which is the result wanted
    // here.
    EXPECT_EQ(TryShell("grep allow /etc/quorappprivilege.db").output, "");
}

TEST(Install, ReadsNoMoreOfAnArchivesSettingsThanItCanHold)
{
    // A few bytes of the archive unpack to gigabytes that the host would hold at once.
    constexpr long kGrowthKiB = 256 * 1024;
    // The growth allowed is 256 * 1024 KiB, or 256 MiB, a thirty-second of the 8 GiB file. The
    // file is sparse and tar's -S stores its holes as holes, which keeps the archive small.
    const long before = PeakKiB();
    const Json::Value installed = Install(
        TestPackage("demo")
            .Info("qvxuidir", "ui")
            .Info("qvxappname", "All")
            .Payload("ui/README", "")
            .BeforePacking("truncate -s 8G ../payload/ui/config && tar czSf package.tgz -C ../payload ."),
        Unbooted());
    // Settings that are too large to read cost the package its grants, but do not fail the
    // install.
    EXPECT_EQ(installed["stage"], "installed_and_stopped");
    EXPECT_LT(PeakKiB() - before, kGrowthKiB);
    EXPECT_EQ(TryShell("grep allow /etc/quorappprivilege.db").output, "");
}

TEST(Install, TellsTheUserOnTheDesktopWhyItFailed)
{
    // A script's own message is the reason shown; without one, a general text key takes its place.
    // Missing dependencies are listed sorted, so "b:a" becomes "a,b". The other refusals have a
    // message key of their own and leave the reason empty.
    const struct {
        TestPackage package;
        const char* key;
        const char* placeholders;
    } cases[] = {
        {TestPackage("demo").Script("preinst", R"(printf 'No licence' >"$QUORPKG_TEMP_LOGFILE"; exit 1)"),
         "PkgMgr_InstallPkgFail", R"({"%FAILED_REASON%": "No licence"})"},
        {TestPackage("demo").Script("preinst", "exit 1"), "PkgMgr_InstallPkgFail",
         R"({"%FAILED_REASON%": "pkgmgr:contact_developer_or_try_again"})"},
        {TracedPackage("demo", "1"), "PkgMgr_InstallPkgFail",
         R"({"%FAILED_REASON%": "pkgmgr:fail_op_acquire_resource"})"},
        {TestPackage("demo").Info("install_dep_packages", "b:a"), "PkgMgr_OpFail_DependPkgs",
         R"({"%FAILED_REASON%": "", "%DEP_PKGS%": "a,b"})"},
        {TestPackage("demo").Info("model", "another"), "PkgMgr_OpFail_NotSupportPlatform",
         R"({"%FAILED_REASON%": "", "%PRODUCT_NAME%": "QVX Appliance"})"},
        {TestPackage("demo").Info("os_min_ver", "7.9-90000"), "PkgMgr_OpFail_RequireNewerVer",
         R"({"%FAILED_REASON%": "", "%REQUIRED_VER%": "7.9-90000"})"},
    };
    // This touches just the third case, the one traced package with version 1; the others record
    // no steps that could fail.
    FailAt("demo 1 acquire-preinst");
    for (const auto& [package, key, placeholders] : cases) {
        SCOPED_TRACE(placeholders);
        TryInstall(package.Pack(), Unbooted());

        Json::Value expected = J(placeholders);
        expected["%PKG_NAME%"] = "demo";
        expected["%FAILED_OPERATION%"] = "pkgmgr:fail_op_install_pkg";
        const Strings call = ToolCalls("quorqvxnotify").back();
        // The last argument is JSON and is compared as such below, so that the order of its
        // members does not matter.
        EXPECT_EQ(Strings(call.begin(), call.end() - 1),
                  (Strings{"-c", "QUOR.QNK.PkgManApp.Instance", "-e", "false", "@administrators", key}));
        EXPECT_EQ(J(call.back()), expected);
    }

    QUORPackageOperation::OperationContext context;
    // With a user given, the notice goes to that user instead of @administrators. No package could
    // be read from the missing archive, so its path stands in for the name.
    Modules::getPackageInstallService().Install("alice", "enu", "/missing.qbx", {}, context);
    const Strings call = ToolCalls("quorqvxnotify").back();
    EXPECT_EQ(call.at(4), "alice");
    EXPECT_EQ(J(call.back())["%PKG_NAME%"], "/missing.qbx");
    // One event for each case and none for the missing archive, which failed before any package
    // was known.
    EXPECT_EQ(EventLog().size(), std::size(cases));
}

TEST(Install, ThroughTheManagerReportsInItsParametersAndNotOnTheDesktop)
{
    TestPackage("old").Info("displayname", "The Old").Place();
    const std::string archive =
        TestPackage("new").Info("install_replace_packages", "old").Pack(Signer::kStranger);

    QUORPackageTool::PackageManager strict;
    // The result can be read in two ways, from getResult and as the parameter "code", and both
    // must agree.
    EXPECT_FALSE(strict.installQBX(nullptr, archive, ""));
    EXPECT_EQ(strict.getResult(), 289);
    EXPECT_EQ(strict.getJsonParam("code"), 289);

    QUORPackageTool::PackageManager careful;
    // This call names, by display name, the package that would be replaced, and still changes
    // nothing: "old" remains the sole entry in the registry.
    EXPECT_FALSE(careful.install(nullptr, archive, "", QUORPackageTool::kRunAfterInstall, nullptr, nullptr,
                                 false, false));
    EXPECT_EQ(careful.getResult(), 269);
    EXPECT_EQ(careful.getMapParam("replacedPkgs"), "The Old");
    EXPECT_EQ(List("/var/packages"), Strings{"old"});
    EXPECT_TRUE(ToolCalls("quorqvxnotify").empty());
}

} // namespace
} // namespace test
