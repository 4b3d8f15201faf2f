#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace test
