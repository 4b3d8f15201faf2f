/*
 * Covers the "feasibility-config" worker, which installs for each declared check a config file and
 * its plug-in, and enters the check's task_i18n name in a list shared by all packages. Because
 * that list holds one entry per package, several tests let a second package, "other", use the same
 * name and verify that demo's Release takes away no more than demo put in. Bad checks are skipped
 * one by one, whereas a malformed request or record fails the call.
 */
#include "support/processes.h"
#include "support/resources.h"

#include <quor/feasibility_check.h>

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kConfigs = "/usr/local/share/feasibilitycheck/poweroff/";
const std::string kPlugins = "/usr/local/bin/feasibilitycheck/poweroff/";
const std::string kNames = "/usr/local/share/feasibilitycheck/fshktext";

// A valid check with these members replaced.
Json::Value Check(const std::string& name, const std::string& changes = "{}")
{
    Json::Value check = J(R"({"check-type": "poweroff", "task": "backup", "type": "hard", "version": 2,
                              "plugin-relpath": "bin/probe", "task_i18n": "app:busy"})");
    check["name"] = name;
    const Json::Value changed = J(changes);
    // A change replaces a member and cannot remove one: null leaves the member in place with a
    // null value.
    for (const std::string& key : changed.getMemberNames()) {
        check[key] = changed[key];
    }
    return check;
}

// A driver whose package holds the plug-in that Check refers to. Declare returns the object
// itself, so Acquire or Update can follow in the same expression.
class Checks : public ResourceDriver {
public:
    explicit Checks(const std::string& package)
        : ResourceDriver(TestPackage(package).Payload("bin/probe", "plug-in"), "feasibility-config")
    {
    }

    Checks& Declare(const std::vector<Json::Value>& checks)
    {
        Json::Value request;
        for (const Json::Value& check : checks) {
            request["configs"].append(check);
        }
        SetRequest(request);
        return *this;
    }
};

TEST(FeasibilityConfig, InstallsChecksAndCountsThePackagesThatUseAName)
{
    // An unreadable name list must not stop an installation; it is replaced by a sound one.
    WriteFile(kNames, "{broken");
    Checks demo("demo");
    Checks other("other");
    ASSERT_TRUE(other.Declare({Check("a")}).Acquire(TIMING_POSTINST));
    ASSERT_TRUE(
        demo.Declare({Check("a"), Check("b"), Check("c", R"({"task_i18n": 5})")}).Acquire(TIMING_POSTINST));

    EXPECT_EQ(ReadJson(kConfigs + "demo@a.cfg"), J(R"({"task": "backup", "type": "hard", "version": 2,
        "task_i18n": "app:busy", "plugin": "/usr/local/bin/feasibilitycheck/poweroff/demo@probe"})"));
    // A name that is not a string is left out, but the check itself is still installed.
    EXPECT_FALSE(ReadJson(kConfigs + "demo@c.cfg").isMember("task_i18n"));
    EXPECT_EQ(ReadText(kPlugins + "demo@probe"), "plug-in");
    EXPECT_EQ(ModeOf(kPlugins + "demo@probe"), 0755U);
    // All three checks use the same plug-in, which is copied and recorded once.
    EXPECT_EQ(demo.Own()["installed-plugin"].size(), 1U);
    // Two entries for two packages, although demo has two checks with that name. Release removes
    // one of them, and the other package's stays.
    EXPECT_EQ(ReadJson(kNames), J(R"(["app:busy", "app:busy"])"));

    ASSERT_TRUE(demo.Release(TIMING_PREUNINST));
    EXPECT_EQ(List(kConfigs), Strings{"other@a.cfg"});
    EXPECT_EQ(List(kPlugins), Strings{"other@probe"});
    EXPECT_EQ(ReadJson(kNames), J(R"(["app:busy"])"));
    EXPECT_EQ(demo.Own(), J("{}"));
}

TEST(FeasibilityConfig, SkipsBadChecksButRefusesABadRequestOrRecord)
{
    Checks demo("demo");
    // Each entry but the last has one defect: no object, a slash or null character in the name, a
    // version given as text, a null task, an unknown type, or a plug-in outside the package.
    demo.Declare({7, Check("a/b"), Check("nul", R"({"name": "a\u0000"})"), Check("a", R"({"version": "1"})"),
                  Check("b", R"({"task": null})"), Check("c", R"({"check-type": "unknown"})"),
                  Check("d", R"({"plugin-relpath": "../../../../etc/shadow"})"), Check("good")});
    ASSERT_TRUE(demo.Acquire(TIMING_POSTINST));
    EXPECT_EQ(List(kConfigs), Strings{"demo@good.cfg"});
    EXPECT_EQ(List(kPlugins), Strings{"demo@probe"});

    demo.SetRequest(J(R"({"configs": {}})"));
    EXPECT_FALSE(demo.Acquire(TIMING_POSTINST));
    Json::Value own = demo.Own();
    // The damaged list makes Release fail before it removes anything, so the config file is still
    // there.
    own["installed-plugin"] = "text";
    demo.SetOwn(own);
    EXPECT_FALSE(demo.Release(TIMING_PREUNINST));
    EXPECT_TRUE(Exists(kConfigs + "demo@good.cfg"));
}

TEST(FeasibilityConfig, AnUpdateOnlyAddsWhatIsNew)
{
    Checks demo("demo");
    ASSERT_TRUE(demo.Declare({Check("a"), Check("b")}).Acquire(TIMING_POSTINST));
    // An update leaves what is installed alone: "a" keeps version 2 despite the new 3, "b" stays
    // although no longer declared, and only "c" is added.
    ASSERT_TRUE(
        demo.Declare({Check("a", R"({"version": 3})"), Check("c", R"({"task_i18n": "app:new"})")}).Update());

    EXPECT_EQ(List(kConfigs), (Strings{"demo@a.cfg", "demo@b.cfg", "demo@c.cfg"}));
    EXPECT_EQ(ReadJson(kConfigs + "demo@a.cfg")["version"], 2);
    EXPECT_EQ(ReadJson(kNames), J(R"(["app:busy", "app:new"])"));
}

TEST(FeasibilityConfig, APartialInstallDoesNotCostAnotherPackageItsName)
{
    // Adds a check type with a folder elsewhere. Its check "b" fails after "a" is installed, and
    // "c" is not reached.
    WriteFile(kFeasibilityTypesPath, ReadText(kFeasibilityTypesPath) + "odd=\"/opt/checks\"\n");
    Checks demo("demo");
    ASSERT_TRUE(Checks("other").Declare({Check("a")}).Acquire(TIMING_POSTINST));

    EXPECT_FALSE(demo.Declare({Check("a"), Check("b", R"({"check-type": "odd"})"), Check("c")})
                     .Acquire(TIMING_POSTINST));
    EXPECT_EQ(List(kConfigs), (Strings{"demo@a.cfg", "other@a.cfg"}));
    ASSERT_TRUE(demo.Release(TIMING_PREUNINST));
    EXPECT_EQ(List(kConfigs), Strings{"other@a.cfg"});
    EXPECT_EQ(ReadJson(kNames), J(R"(["app:busy"])"));
}

TEST(FeasibilityConfig, ANameThatCouldNotBeEnteredIsNotWithdrawnEither)
{
    ASSERT_TRUE(Checks("other").Declare({Check("a")}).Acquire(TIMING_POSTINST));
    Checks demo("demo");
    // The file cannot be replaced while it is a mount point.
    Shell("mount --bind " + kNames + " " + kNames);
    EXPECT_FALSE(demo.Declare({Check("a"), Check("b", R"({"task_i18n": 5})")}).Acquire(TIMING_POSTINST));
    Shell("umount " + kNames);
    // The check "a" needs its name entered and is not installed, while "b" has no usable name and
    // gets through.
    EXPECT_EQ(List(kConfigs), (Strings{"demo@b.cfg", "other@a.cfg"}));

    ASSERT_TRUE(demo.Release(TIMING_PREUNINST));
    EXPECT_EQ(List(kConfigs), Strings{"other@a.cfg"});
    // The single entry belongs to the other package, so demo's Release must not withdraw a name
    // that it never managed to enter.
    EXPECT_EQ(ReadJson(kNames), J(R"(["app:busy"])"));
}

} // namespace
} // namespace test
