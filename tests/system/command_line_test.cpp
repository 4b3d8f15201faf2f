#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/store.h"

#include <gtest/gtest.h>

#include <regex>

namespace test {
namespace {

// A call that brings a package and what it needs installs both, whatever their order, and starts only what
// the other needs running; a dependency that the call does not bring is still refused.
TEST(CommandLine, InstallsAPackageTogetherWithWhatItNeeds)
{
    const std::string base = TestPackage("base").Pack();
    const std::string app = TestPackage("app").Info("install_dep_packages", "base>=1.0").Pack();
    const std::string lone = TestPackage("lone").Info("install_dep_packages", "absent").Pack();

    const Outcome both = TryShell("quorpkg --text install " + app + ' ' + lone + ' ' + base);
    EXPECT_EQ(both.status, 1) << both.errors;
    EXPECT_EQ(both.output, "base: installed 1.0-1\nbase: started\napp: installed 1.0-1") << both.errors;
    EXPECT_TRUE(both.errors.starts_with("lone: install failed: ")) << both.errors;

    const Json::Value listed = J(Shell("quorpkg list status"));
    EXPECT_EQ(Each(listed["packages"], "id"), (Strings{"app", "base"}));
    EXPECT_EQ(listed["packages"][0]["additional"]["status"], "stop");
    EXPECT_EQ(listed["packages"][1]["additional"]["status"], "running");
}

// An install of what is installed says which of an upgrade, a repair or a reinstall it was.
TEST(CommandLine, SaysWhetherAnInstallUpgradedOrReinstalled)
{
    const std::string first = TestPackage("app").Pack();
    EXPECT_EQ(Shell("quorpkg --text install " + first), "app: installed 1.0-1");
    EXPECT_EQ(Shell("quorpkg --text install " + first),
              "app: reinstalled 1.0-1, the version that was installed");
    EXPECT_EQ(Shell("quorpkg --text install " + TestPackage("app", "1.1-2").Pack()),
              "app: upgraded 1.0-1 to 1.1-2");
    const Json::Value answer = J(Shell("quorpkg install " + first + " || true"));
    EXPECT_EQ(answer["results"][0]["version"], "1.0-1") << answer;
    EXPECT_EQ(answer["results"][0]["installedVersion"], "1.1-2") << answer;
}

// A script that fails is shown with its last lines and where all of them are; what a package writes reaches
// the terminal with its control characters shown, never acted on.
TEST(CommandLine, ShowsTheLastLinesOfAFailedScriptAndStripsTheirControls)
{
    const std::string failing =
        TestPackage("noisy")
            .Script("preinst", "seq 1 15; printf 'bell\\a \\033]0;owned\\007 \\302\\233H\\n' >&2; "
                               "printf 'cannot \\033[2Jgo on' >\"$QUORPKG_TEMP_LOGFILE\"; exit 3")
            .Pack();
    const Outcome refused = TryShell("quorpkg --text install " + failing);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("  script preinst exited with 3: cannot \\x1b[2Jgo on\n"
                                  "    | 7\n"),
              std::string::npos)
        << refused.errors;
    EXPECT_NE(refused.errors.find("    | 15\n    | bell\\x07 \\x1b]0;owned\\x07 \\u009bH\n"
                                  "    all it wrote: /var/log/packages/noisy.log\n"),
              std::string::npos)
        << refused.errors;
    EXPECT_EQ(refused.errors.find("| 6\n"), std::string::npos) << refused.errors;

    const Json::Value answer = J(Shell("quorpkg install " + failing + " || true"));
    const Json::Value& script = answer["results"][0]["scripts"][0];
    EXPECT_EQ(script["log"], "/var/log/packages/noisy.log");
    EXPECT_EQ(script["output"].size(), 10U) << script;
    EXPECT_EQ(script["output"][0], "7") << script;
}

// What was not done is not reported as done: a package that is not installed, an upgrade that left the
// package down, a field that the list does not know. Each fails, and says so in the user's words.
TEST(CommandLine, FailsAndSaysSoWhereItDidNotDoWhatWasAsked)
{
    EXPECT_EQ(Shell("quorpkg --text install " + TestPackage("app").Pack() + " && quorpkg --text start app"),
              "app: installed 1.0-1\napp: started");
    const struct {
        const char* arguments;
        int status;
        const char* output;
        const char* errors; ///< the start of them
    } cases[] = {
        {"stop nosuch", 1, "", "nosuch is not installed\n"},
        {"uninstall nosuch", 1, "", "nosuch is not installed\n"},
        {"start nosuch", 1, "", "nosuch is not installed\n"},
        {"stop app nosuch", 1, "app: stopped", "nosuch is not installed\n"},
        {"list bogusfield", 2, "", "quorpkg: list knows no field \"bogusfield\""},
    };
    for (const auto& [arguments, status, output, errors] : cases) {
        SCOPED_TRACE(arguments);
        const Outcome outcome = TryShell(std::string("quorpkg --text ") + arguments);
        EXPECT_EQ(outcome.status, status);
        EXPECT_EQ(outcome.output, output);
        EXPECT_TRUE(outcome.errors.starts_with(errors)) << outcome.errors;
    }

    // The upgrade of a running package starts the new version.
    ASSERT_EQ(Shell("quorpkg --text start app"), "app: started");
    const std::string failing =
        TestPackage("app", "2.0-1")
            .Script("start-stop-status",
                    R"([ "$1" != start ] || { echo 'new config broken' >"$QUORPKG_TEMP_LOGFILE"; exit 1; })")
            .Pack();
    const Outcome upgraded = TryShell("quorpkg --text install " + failing);
    EXPECT_EQ(upgraded.status, 1);
    EXPECT_EQ(upgraded.output, "");
    EXPECT_TRUE(upgraded.errors.starts_with("app: upgraded 1.0-1 to 2.0-1, but its start failed: "))
        << upgraded.errors;
    EXPECT_NE(upgraded.errors.find("  script start exited with 1: new config broken\n"), std::string::npos)
        << upgraded.errors;

    // A program that reads the answer as JSON is told so by the status as well; the answer is the library's.
    Shell("quorpkg uninstall app && quorpkg install " + TestPackage("app").Pack() + " && quorpkg start app");
    const Outcome asJson = TryShell("quorpkg --json install " + failing);
    EXPECT_EQ(asJson.status, 1) << asJson.output;
    const Json::Value result = J(asJson.output)["results"][0];
    EXPECT_TRUE(result["success"].asBool()) << asJson.output;
    EXPECT_EQ(result["error"]["code"], 272) << asJson.output;
    EXPECT_EQ(Shell("quorpkg --text uninstall app"), "app: removed");
}

// One package is asked after, or restarted, by its name; a removal is found under the word a user reaches
// for.
TEST(CommandLine, ShowsAndRestartsOnePackageAndGivesItsVersion)
{
    Shell("quorpkg --text install " + TestPackage("app").Info("displayname", "App Kit").Pack() +
          " && quorpkg --text start app");
    const struct {
        const char* arguments;
        int status;
        const char* output;
        const char* errors;
    } cases[] = {
        {"info nosuch", 1, "", "nosuch is not installed\n"},
        {"restart app", 0, "app: stopped\napp: started", ""},
        {"restart nosuch", 1, "", "nosuch is not installed\n"},
        {"info", 2, "", "quorpkg: info takes one package's name\nusage: quorpkg info NAME\n"},
        {"purge app", 2, "",
         "quorpkg: knows no command \"purge\": did you mean uninstall?\n"
         "usage: quorpkg uninstall NAME\n"},
    };
    for (const auto& [arguments, status, output, errors] : cases) {
        SCOPED_TRACE(arguments);
        const Outcome outcome = TryShell(std::string("quorpkg --text ") + arguments);
        EXPECT_EQ(outcome.status, status);
        EXPECT_EQ(outcome.output, output);
        EXPECT_EQ(outcome.errors, errors);
    }
    EXPECT_EQ(Shell("quorpkg --text info app"), "name:          app\n"
                                                "version:       1.0-1\n"
                                                "display name:  App Kit\n"
                                                "status:        running\n"
                                                "description:   A package\n"
                                                "needs:         nothing");
    const std::string version = Shell("quorpkg --version");
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(quorpkg [0-9]+\.[0-9]+\.[0-9]+)"))) << version;
}

// Every member of a refusal's answer reaches the user, the known ones in words, and packages by the name
// to type with the name that they show beside it.
TEST(CommandLine, ShowsEveryCauseThatTheAnswerHolds)
{
    Shell("quorpkg --text install " + TestPackage("base").Info("displayname", "Base Kit").Pack() +
          " && quorpkg --text start base");
    const struct {
        TestPackage package;
        const char* said;
    } cases[] = {
        {TestPackage("needy").Info("install_dep_packages", "base>=2.0"),
         "  installed in a version that does not fit: base 1.0-1 (needs >= 2.0)\n"},
        {TestPackage("lonely").Info("install_dep_packages", "absent"), "  not installed: absent\n"},
        {TestPackage("served").Info("install_dep_services", "sshd.service"),
         "  services not running: sshd.service (inactive)\n"
         "  what to do: start the system services that it needs (systemctl start SERVICE), then run the "
         "command "
         "again\n"},
        {TestPackage("future").Info("os_min_ver", "99.0-1"), "  needs the system version 99.0-1 or newer\n"},
    };
    for (const auto& [package, said] : cases) {
        SCOPED_TRACE(said);
        const Outcome outcome = TryShell("quorpkg --text install " + package.Pack());
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.errors.find(said), std::string::npos) << outcome.errors;
    }

    EXPECT_EQ(Shell("quorpkg --text install " +
                    TestPackage("kituser")
                        .Info("install_dep_packages", "base")
                        .Info("displayname", "Kit User")
                        .Pack() +
                    " && quorpkg --text start kituser"),
              "kituser: installed 1.0-1\nkituser: started");
    const Outcome stopped = TryShell("quorpkg --text stop base");
    EXPECT_EQ(stopped.status, 1);
    EXPECT_NE(stopped.errors.find("  still running and need it: kituser (Kit User)\n"), std::string::npos)
        << stopped.errors;
    const Outcome needed = TryShell("quorpkg --text uninstall base");
    EXPECT_NE(needed.errors.find("  needed by: kituser (Kit User)\n"
                                 "  what to do: remove the packages that need it first\n"),
              std::string::npos)
        << needed.errors;
    const Outcome started = TryShell("quorpkg --text stop kituser base && quorpkg --text start kituser");
    EXPECT_NE(started.errors.find("  not running: base (Base Kit)\n"), std::string::npos) << started.errors;

    EXPECT_EQ(
        Shell("quorpkg --text install " + TestPackage("rebooting").Info("install_reboot", "yes").Pack()),
        "rebooting: installed 1.0-1\nrebooting: restart the machine to finish");
}

// A batch's own fault is headed in plain words, with advice that fits it; a user who is not root is told so
// before anything is tried, while a program still gets the library's answer.
TEST(CommandLine, HeadsAndAdvisesARefusalByWhatWentWrong)
{
    const std::string tampered = TestPackage("app").Pack();
    Tamper(tampered);
    const std::pair<std::string, std::string> unread[] = {
        {"/missing.qbx", "quorpkg: cannot read /missing.qbx: No such file or directory\n"
                         "  what to do: check that the file exists and is a qbx archive\n"},
        {tampered,
         "\n  what to do: the archive changed after it was signed: sign it again, or fetch it again\n"},
        {TestPackage("app").WithoutInfo("version").Pack(),
         "\n  what to do: mend the archive's INFO as the cause says, then pack it again\n"},
    };
    for (const auto& [archive, said] : unread) {
        SCOPED_TRACE(archive);
        const Outcome refused = TryShell("quorpkg --text install " + archive);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(refused.errors.starts_with("quorpkg: cannot read " + archive + ": ")) << refused.errors;
        EXPECT_TRUE(refused.errors.ends_with(said)) << refused.errors;
    }

    const Outcome misnamed =
        TryShell("quorpkg --text install " + TestPackage("app").Info("package", "my app").Pack());
    EXPECT_EQ(misnamed.status, 1);
    const std::size_t said = misnamed.errors.find("cannot get package info");
    EXPECT_NE(said, std::string::npos) << misnamed.errors;
    EXPECT_EQ(said, misnamed.errors.rfind("cannot get package info")) << misnamed.errors;

    const std::string archive = TestPackage("app").Pack();
    Shell("quorpkg --text install " + archive);
    for (const std::string& command :
         Strings{"install " + archive, "stop app", "uninstall app", "chkupgradepkg"}) {
        SCOPED_TRACE(command);
        const Outcome plain = AsAccount("app", "quorpkg --text " + command);
        EXPECT_EQ(plain.status, 1);
        EXPECT_EQ(plain.errors,
                  "quorpkg: " + command.substr(0, command.find(' ')) + " needs root: run it as root\n");
    }
    EXPECT_EQ(J(AsAccount("app", "quorpkg --json stop app").output)["success"], false);
    const Outcome listed = AsAccount("app", "quorpkg --text list status");
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.errors,
              "quorpkg: only root can read the status of a package: run it as root to see it\n");

    // A lock that another operation holds is waited for; one that cannot be had at all is mended.
    Shell("quorpkg --text install " +
          TestPackage("slow")
              .Script("start-stop-status", R"([ "$1" != start ] || { touch /tmp/slow; sleep 4; })")
              .Pack());
    const Outcome busy =
        TryShell("quorpkg --json start slow >/dev/null & until [ -e /tmp/slow ]; do sleep 0.1; done; "
                 "quorpkg --text stop app; stopped=$?; wait; exit $stopped");
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(
        busy.errors.find("  what to do: another operation holds the packages' lock: run the command again "
                         "once it has ended\n"),
        std::string::npos)
        << busy.errors;
    const Outcome locked = TryShell("mount -t tmpfs -o ro tmpfs /run/quorsdk; quorpkg --text stop app");
    EXPECT_EQ(locked.status, 1);
    EXPECT_NE(locked.errors.find("  what to do: the lock cannot be had for the cause given"),
              std::string::npos)
        << locked.errors;
    Shell("umount /run/quorsdk");
}

// A check for updates names what it upgraded, and each offer newer than the installed version that it left.
TEST(CommandLine, SaysWhatTheCheckForUpdatesUpgradedAndWhatItLeft)
{
    Shell(R"(printf '%s="yes"\n' enable_pkg_autoupdate_all pkg_autoupdate_all >>/etc/quorinfo.conf)");
    Shell("quorpkg --text install " + TestPackage("counter", "2.0-3").Pack() + ' ' +
          TestPackage("plain").Pack());
    Store store;
    store.Offer(TestPackage("counter", "3.0-1"));
    store.Offer(TestPackage("plain", "2.0-1"), {}, Signer::kNobody);

    const Outcome checked = TryShell("quorpkg --text chkupgradepkg");
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.output, "counter: upgraded 2.0-3 to 3.0-1");
    EXPECT_EQ(checked.errors, "plain: the store offers 2.0-1, and 1.0-1 stays: the system log says why\n");
}

// A script that cannot even begin says why, where its first line tells.
TEST(CommandLine, SaysWhyAScriptCouldNotBegin)
{
    const std::string dos = TestPackage("dos")
                                .Script("preinst", "true")
                                .BeforePacking("sed -i 's/$/\\r/' scripts/preinst")
                                .Pack();
    const Json::Value answer = J(Shell("quorpkg install " + dos + " || true"));
    const Json::Value& script = answer["results"][0]["scripts"][0];
    EXPECT_EQ(script["type"], "preinst") << answer;
    EXPECT_TRUE(script["cause"].asString().starts_with("its first line ends in a carriage return")) << script;
    EXPECT_NE(TryShell("quorpkg --text install " + dos)
                  .errors.find("    why: its first line ends in a carriage return"),
              std::string::npos);
}

} // namespace
} // namespace test
