/*
 * Feeds hand-built server lists to DumpAvaiableOperation and checks what it offers for the package
 * "demo", installed in version 1.0-1. Operations sets up the package's record and its status and
 * returns what the call stores under "available_operation"; Brief shortens that to text where a
 * name and a version tell enough. Besides its arguments, the outcome depends on files on the
 * system, so some tests first write the limit file, the OS version or installed packages.
 */
#include "quorpkg/updates.h"
#include "support/package.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

// A server list that offers the package "demo" in these versions.
Json::Value ListOf(const char* stableVersion, const char* betaVersion = nullptr)
{
    Json::Value list;
    // A null version leaves its channel out, so ListOf(nullptr, "2.0-1") has only a beta entry.
    for (const auto& [version, beta] : {std::pair{stableVersion, false}, {betaVersion, true}}) {
        if (version) {
            Json::Value& entry = list[beta ? "beta" : "stable"]["demo"];
            entry["package"] = "demo";
            entry["version"] = version;
            entry["beta"] = beta;
        }
    }
    return list;
}

// For the package "demo" in version 1.0-1.
Json::Value Operations(const char* status, const Json::Value& official, const Json::Value& other = {},
                       bool installedBeta = false)
{
    PackageInfo info;
    info.package = "demo";
    info.version = "1.0-1";
    info.beta = installedBeta;
    Json::Value additional;
    // The same object carries the status in and the operation out.
    additional["status_origin"] = status;
    DumpAvaiableOperation(info, official, other, additional);
    return additional["available_operation"];
}

std::string Brief(const Json::Value& operations)
{
    std::string text;
    // Nothing separates the entries, so a second operation would spoil the comparison instead of
    // going unseen. Null and an empty object both give an empty text.
    for (const std::string& name : operations.getMemberNames()) {
        text += name + " " + operations[name]["version"].asString();
    }
    return text;
}

TEST(AvailableOperation, IsAnUpgradeOrARepairFromTheFirstListThatHasThePackage)
{
    // Bars build 66 alone, which is why the broken package below gets no upgrade to 2.0-66.
    WriteFile("/etc.defaults/quorpackageslimit.conf", "demo=[66,66]\n");
    // The first list that has "demo" settles the matter: an official 1.0-1 hides the other list's
    // 2.0-1, which counts only when the official list is empty. Being broken turns an equal
    // version into a repair, but an older one into nothing. An installed beta falls back on the
    // beta channel when the stable version, here 0.9-1, is older.
    const struct {
        const char* status;
        Json::Value official;
        Json::Value other;
        bool installedBeta;
        const char* expected;
    } cases[] = {
        {"running", ListOf("2.0-1", "3.0-1"), {}, false, "upgrade 2.0-1"},
        {"stop", ListOf("1.0-1"), ListOf("2.0-1"), false, ""},
        {"stop", {}, ListOf("2.0-1"), false, "upgrade 2.0-1"},
        {"broken", ListOf("1.0-1"), {}, false, "repair 1.0-1"},
        {"broken", ListOf("0.9-1", "2.0-1"), {}, false, ""},
        {"broken", ListOf("2.0-66"), {}, false, ""},
        {"running", ListOf("2.0-1", "3.0-1"), {}, true, "upgrade 2.0-1"},
        {"running", ListOf("0.9-1", "3.0-1"), {}, true, "upgrade 3.0-1"},
        {"broken", J(R"({"stable": {"demo": {"package": [], "beta": "x"}, "x": 1}, "beta": 2})"), J("[]"),
         false, ""},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(Brief(Operations(row.status, row.official, row.other, row.installedBeta)), row.expected)
            << &row - cases;
    }
}

TEST(AvailableOperation, MendsAStablePackageWithABetaOnlyOnAPreviewOfTheOs)
{
    WriteFile("/etc.defaults/VERSION", "buildphase=beta\n");
    // Even on a preview a package that runs is not moved to a beta; only the broken one below is.
    EXPECT_EQ(Brief(Operations("running", ListOf(nullptr, "2.0-1"))), "");
    EXPECT_EQ(Brief(Operations("broken", ListOf(nullptr, "2.0-1"))), "upgrade 2.0-1");
    EXPECT_EQ(Brief(Operations("broken", ListOf(nullptr, "1.0-1"))), "repair 1.0-1");
}

TEST(AvailableOperation, NamesThePackageThatReplacesItByForce)
{
    // The installed 1.0-1 is not above 1.0, so "a" does not apply, but it is below 2.0, so "b"
    // does.
    const Json::Value list = J(R"({"stable": {
        "a": {"package": "a", "replaceforcepkgs": "demo2:demo>1.0"},
        "b": {"package": "b", "version": "5.0", "replaceforcepkgs": "x:demo<2.0", "link": "left out"},
        "c": {"package": "c", "replaceforcepkgs": "demo"},
        "demo": {"package": "demo", "version": "1.0-1"}}})");
    // Only these three members are passed on, and a missing "beta" becomes null.
    EXPECT_EQ(Operations("stop", list, ListOf("2.0-1")),
              J(R"({"forcereplaced": {"package": "b", "version": "5.0", "beta": null}})"));
    // For a broken package the repair goes before the replacement.
    EXPECT_EQ(Brief(Operations("broken", list)), "repair 1.0-1");
}

TEST(AvailableOperation, LeadsToAnotherStartOrToWhatThePackageWaitsFor)
{
    TestPackage("demo").Info("install_dep_packages", "lib").Place();
    TestPackage("lib").Info("install_dep_packages", "absent").Place();
    EXPECT_EQ(Operations("running", {}), J("{}"));
    EXPECT_EQ(Operations("start_failed", {}), J(R"({"start": {"package": "demo"}})"));
    // Names the absent package and also the installed "lib" that waits for it.
    EXPECT_EQ(Operations("stopped_by_dep_limit", {}),
              J(R"({"redirect": [{"package": "absent"}, {"package": "lib"}]})"));
}

} // namespace
} // namespace test
