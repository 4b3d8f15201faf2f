/*
 * Runs the workers for application privileges, authentication settings and csp rules through the
 * timings of a package's life and checks what they leave in the system. A ResourceDriver joins a
 * package, a worker and a request; Acquire applies the request, and Release takes back what the
 * package is entitled to remove. SetRequest and SetOwn replace the request or the package's record
 * between these steps. Results are read from the system's own rules and files, not from the
 * driver.
 */
#include "support/processes.h"
#include "support/resources.h"

#include <quor/app_privilege.h>

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kPrivileges = "/etc/quorappprivilege.db";
const std::string kAuthSettings = "/var/lib/qvx/api_auth.json";
const std::string kLoginCache = "/var/cache/login_string.tmp";

Strings OpenApplications()
{
    // A list that cannot be read becomes an entry that no test expects, so it cannot pass for an
    // empty one.
    return QLIBAppPrivUserListGet("demo", "10.0.0.1").value_or(Strings{"unreadable"});
}

Json::Value StoredCspRule()
{
    // A missing member reads as null, which stands for no stored rule.
    return ReadJson("/var/lib/qvx/csp_rules.json")["packages"]["demo"];
}

bool HasRules(const std::string& app)
{
    std::vector<QLIBAppPrivRule> rules;
    // An error counts as having rules, so a failed query cannot satisfy a test that expects none.
    return QLIBAppPrivRuleListByApp(app, rules) < 0 || !rules.empty();
}

TEST(AppPrivRule, OpensDefaultApplicationsThatHaveNoRuleAndClosesOnlyThoseThatItOpened)
{
    // Only a default_on that is the boolean true opens an application. False, the string "yes", a
    // missing value and the bare 5 are passed over without failing the request.
    ResourceDriver driver(TestPackage("demo").Info("qvxappname", "New Restricted Changed Off Odd Silent"),
                          "app-privilege", R"({"rules": [
        {"app_name": "New", "default_on": true}, {"app_name": "Changed", "default_on": true},
        {"app_name": "Off", "default_on": false}, {"app_name": "Odd", "default_on": "yes"},
        {"app_name": "Silent"}, 5]})");
    // Restricted is the package's application but not part of its request, so this rule must
    // outlast the release.
    ASSERT_EQ(QLIBAppPrivUserAddOne("root", "Restricted"), 0);
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    EXPECT_EQ(OpenApplications(), (Strings{"Changed", "New"}));

    // The administrator closes one to everyone, which is then the administrator's rule.
    QLIBAppPrivRule closed{QLIBAppPrivRule::kEveryone, 0, "Changed", {"0.0.0.0"}, "", false};
    ASSERT_EQ(QLIBAppPrivRuleSetOne(closed), 0);
    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
    // New was opened by the package and loses its rule, while Changed keeps the rule that closes
    // it. Neither is open, which is why the rules are checked one by one below.
    EXPECT_EQ(OpenApplications(), Strings{});
    EXPECT_FALSE(HasRules("New"));
    EXPECT_TRUE(HasRules("Changed"));
    EXPECT_TRUE(HasRules("Restricted"));

    // Without the privilege database both steps still succeed, and neither may create it.
    Shell("rm " + kPrivileges);
    EXPECT_TRUE(driver.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
    EXPECT_FALSE(Exists(kPrivileges));
}

// A rule that exists and that the package did not make is the administrator's: the package's request for its
// application is refused, and no release of the package's removes it, whatever the package's record lists.
TEST(AppPrivRule, RefusesAndKeepsARuleThatItDidNotMake)
{
    ResourceDriver driver(TestPackage("demo").Info("qvxappname", "Mine Restricted"), "app-privilege",
                          R"({"rules": [{"app_name": "Mine", "default_on": true}]})");
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    ASSERT_TRUE(driver.Release(TIMING_POSTUNINST));
    const QLIBAppPrivRule open{QLIBAppPrivRule::kEveryone, 0, "Mine", {"0.0.0.0"}, "", true};
    ASSERT_EQ(QLIBAppPrivRuleSetOne(open), 0);
    // The record names Mine although the rule that now stands was set outside the driver. The
    // release therefore cannot go by the record alone.
    driver.SetOwn(J(R"({"default-rules": ["Mine"]})"));
    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
    EXPECT_EQ(OpenApplications(), Strings{"Mine"});

    ASSERT_EQ(QLIBAppPrivUserAddOne("root", "Restricted"), 0);
    for (const char* app : {"Mine", "Restricted"}) {
        SCOPED_TRACE(app);
        driver.SetRequest(
            J(R"({"rules": [{"app_name": ")" + std::string(app) + R"(", "default_on": true}]})"));
        SystemLog log;
        EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
        EXPECT_TRUE(log.Contains("Refused the default rule of (" + std::string(app) + ") for demo"));
        // After a refused request the release still succeeds and leaves both rules in place.
        EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
        EXPECT_EQ(OpenApplications(), Strings{"Mine"});
        EXPECT_TRUE(HasRules("Restricted"));
    }
}

// What the administrator set for the package's application in place of its default rule stays the package's
// across an upgrade, and is left to the administrator when the package goes.
TEST(AppPrivRule, AnUpgradeKeepsTheRuleThatTheAdministratorSet)
{
    ResourceDriver driver(TestPackage("demo").Info("qvxappname", "Mine"), "app-privilege",
                          R"({"rules": [{"app_name": "Mine", "default_on": true}]})");
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    const QLIBAppPrivRule closed{QLIBAppPrivRule::kEveryone, 0, "Mine", {"0.0.0.0"}, "", false};
    ASSERT_EQ(QLIBAppPrivRuleSetOne(closed), 0);
    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST, QUORPackageTool::kTypeUpgrade));
    // An existing rule makes a first installation fail, as the test before this shows. In an
    // upgrade the package gets its application back with the rule unchanged, so it stays closed.
    EXPECT_TRUE(driver.Acquire(TIMING_POSTINST, QUORPackageTool::kTypeUpgrade));
    EXPECT_EQ(OpenApplications(), Strings{});
    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
    EXPECT_TRUE(HasRules("Mine"));
    EXPECT_EQ(OpenApplications(), Strings{});
}

TEST(AppPrivRule, OpensNoApplicationButThePackagesOwn)
{
    // The other package is created only to own Theirs and to claim Shared as well. An application
    // that two packages claim may be opened by neither of them, as far as the request of demo
    // shows.
    ResourceDriver other(TestPackage("other").Info("qvxappname", "Theirs Shared"), "app-privilege");
    ResourceDriver driver(TestPackage("demo").Info("qvxappname", "Mine Shared"), "app-privilege");
    for (const char* app : {"Theirs", "Shared", "QUOR.Admin", ""}) {
        SCOPED_TRACE(app);
        driver.SetRequest(
            J(R"({"rules": [{"app_name": ")" + std::string(app) + R"(", "default_on": true}]})"));
        EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
        EXPECT_FALSE(HasRules(app));
    }
    EXPECT_EQ(OpenApplications(), Strings{});
}

TEST(AppPrivRule, FailsWithoutAListAndAtTheFirstRuleThatIsRefused)
{
    // An object in place of the list is an error and not an empty request.
    ResourceDriver driver(TestPackage("demo").Info("qvxappname", "First Third"), "app-privilege",
                          R"({"rules": {}})");
    EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));

    // Inside the raw string \n is a JSON escape, so the name ends in a real line break. Rules are
    // handled in order: First is already open when the second is refused and stays so, and Third
    // is not reached.
    driver.SetRequest(J(R"({"rules": [{"app_name": "First", "default_on": true},
        {"app_name": "Bad\n", "default_on": true}, {"app_name": "Third", "default_on": true}]})"));
    EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
    EXPECT_EQ(OpenApplications(), Strings{"First"});
}

TEST(Authentication, DeletesItsOwnSettingsOnlyWhenItStoredThem)
{
    const Json::Value before = J(R"({"otp": {"type": "otp"}, "other": {"type": "other"}})");
    WriteJson(kAuthSettings, before);
    WriteFile(kLoginCache, "");
    // The 3 and the entry whose type is a list are malformed and are passed over, so otp is the
    // one setting that can be stored.
    ResourceDriver driver(TestPackage("demo"), "authentication",
                          R"({"QUOR.API.Auth": [3, {"type": []}, {"type": "otp", "digits": 6}]})");
    // Nothing was acquired yet, so the release succeeds without touching the settings or the login
    // cache.
    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
    EXPECT_EQ(ReadJson(kAuthSettings), before);
    EXPECT_TRUE(Exists(kLoginCache));

    // The setting that stands there unrecorded is the system's: it is neither replaced nor deleted.
    driver.SetOwn(Json::objectValue);
    EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
    EXPECT_EQ(ReadJson(kAuthSettings), before);

    // With otp gone from the file the same request now succeeds and is recorded, which entitles
    // the next release to delete it.
    WriteJson(kAuthSettings, J(R"({"other": {"type": "other"}})"));
    WriteFile(kLoginCache, "");
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    EXPECT_EQ(ReadJson(kAuthSettings)["otp"]["digits"], 6);

    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
    EXPECT_EQ(ReadJson(kAuthSettings).getMemberNames(), Strings{"other"});
    // The cache goes along with a setting that was really deleted, whereas the releases that had
    // nothing to delete came before this.
    EXPECT_FALSE(Exists(kLoginCache));
}

TEST(CspRule, AnUpdateReplacesTheRuleOnlyWithASoundOne)
{
    // The path is taken from the package's target folder even with a leading slash, so "/csp.json"
    // is the file that Target("csp.json") names.
    ResourceDriver driver(TestPackage("demo").Payload("csp.json", R"({"img-src": ["a"]})"), "csp-rule",
                          R"({"conf": "/csp.json"})");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(StoredCspRule(), J(R"({"img-src": ["a"]})"));

    WriteFile(driver.Target("csp.json"), R"({"img-src": ["b"]})");
    EXPECT_TRUE(driver.Update());
    // A file that does not parse makes the update fail before the stored rule is touched, so the
    // rule with "b" from the update before it stays.
    WriteFile(driver.Target("csp.json"), "{broken");
    EXPECT_FALSE(driver.Update());
    EXPECT_EQ(StoredCspRule(), J(R"({"img-src": ["b"]})"));

    EXPECT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_TRUE(StoredCspRule().isNull());
}

TEST(CspRule, NeedsAJsonObjectInsideThePackage)
{
    ResourceDriver driver(TestPackage("demo").Payload("list", "[]"), "csp-rule");
    WriteFile("/tmp/rule", "{}");
    SystemLog log;
    // The third path leads to /tmp/rule, which exists and holds a valid object, yet is reported as
    // not existing because it lies outside the package. The file list is valid JSON but an array,
    // so it fails as a format error.
    for (const auto& [request, complaint] : {std::pair{R"({"conf": 1})", "no config real path defined"},
                                             {R"({"conf": "missing"})", "missing not exist"},
                                             {R"({"conf": "/../../../tmp/rule"})", "tmp/rule not exist"},
                                             {R"({"conf": "list"})", "list json format error"}}) {
        SCOPED_TRACE(request);
        driver.SetRequest(J(request));
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_TRUE(log.Contains(complaint));
    }
}

} // namespace
} // namespace test
