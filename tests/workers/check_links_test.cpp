/*
 * Exercises two workers, "healthcheck" and "selfcheck", that publish copies of a package's files
 * in system folders. Acquire makes the copies and notes them in the package's own record, and
 * Release removes what that record names. Between the calls the tests change the request, the
 * record or the destination, to pin down which entries are passed over, which make the whole
 * request fail and what must survive a Release.
 */
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kHealth = "/usr/local/share/healthcheck/";
const std::string kSelfLink = "/usr/quor/selfcheck/packages/demo";

TEST(HealthCheck, CopiesMatchesUnderThePackagesName)
{
    // Only the first pattern yields files. The number, the pattern that climbs out of the package
    // and the name without a file are passed over, and Acquire still succeeds.
    ResourceDriver demo(TestPackage("demo").Payload("health/a.json", "").Payload("health/b.json", "bee"),
                        "healthcheck",
                        R"({"conf": ["health/*.json", 5, "../../../../etc/pass*", "later.json"]})");
    ASSERT_TRUE(demo.Acquire(TIMING_POSTINST));
    EXPECT_EQ(List(kHealth), (Strings{"demo@a.json", "demo@b.json"}));
    // The empty target tells a real copy from a symbolic link into the package.
    EXPECT_EQ(TargetOf(kHealth + "demo@b.json"), "");
    EXPECT_EQ(ReadText(kHealth + "demo@b.json"), "bee");

    WriteFile("/tmp/keep", "");
    Json::Value own = demo.Own();
    // A record entry outside the worker's folder must neither be deleted nor make Release fail; it
    // is simply dropped with the rest.
    own["links"].append("/tmp/keep");
    demo.SetOwn(own);
    ASSERT_TRUE(demo.Release(TIMING_POSTUNINST));
    EXPECT_EQ(List(kHealth), Strings{});
    EXPECT_TRUE(Exists("/tmp/keep"));
    EXPECT_EQ(demo.Own(), J("{}"));
}

TEST(HealthCheck, RecordsOnlyTheCopiesThatItMade)
{
    ResourceDriver demo(TestPackage("demo").Payload("a", "").Payload("b", "").Payload("c", ""), "healthcheck",
                        R"({"conf": []})");
    EXPECT_TRUE(demo.Acquire(TIMING_POSTINST));
    EXPECT_FALSE(Exists(kHealth));

    demo.SetRequest(J(R"({"conf": "a"})"));
    EXPECT_FALSE(demo.Acquire(TIMING_POSTINST));
    EXPECT_EQ(demo.Own(), J(R"({"links": []})"));

    // The request is refused whole: nothing of it is made or recorded.
    MakeFolder(kHealth + "demo@b");
    // The folder at demo@b blocks the second of three names, so a copy of "a" left behind would
    // show that the work began before all names were checked.
    demo.SetRequest(J(R"({"conf": ["a", "b", "c"]})"));
    EXPECT_FALSE(demo.Acquire(TIMING_POSTINST));
    EXPECT_EQ(demo.Own(), J(R"({"links": []})"));
    EXPECT_EQ(List(kHealth), Strings{"demo@b"});
}

TEST(HealthCheck, TellsTheUserWhichFileThePackagesAccountMayChange)
{
    ResourceDriver demo(TestPackage("demo").Payload("health/a.json", "").Payload("health/b.json", ""),
                        "healthcheck", R"({"conf": ["health/*.json"]})");
    // Handing b.json to the package's account is enough to refuse the request, and a.json, which
    // is still in order, is not copied either.
    Shell("chown demo " + demo.Target("health/b.json"));
    EXPECT_FALSE(demo.Acquire(TIMING_POSTINST));
    EXPECT_EQ(demo.Errors(), J(R"([{"key": "pkgmgr:file_is_untrusted", "message": "health/b.json"}])"));
    EXPECT_EQ(List(kHealth), Strings{});
    EXPECT_EQ(demo.Own(), J(R"({"links": []})"));
}

TEST(SelfCheck, PublishesACopyOfTheFolderOfAPackageThatSupportsIt)
{
    // The number 1 does not count as true: Acquire succeeds but publishes nothing.
    ResourceDriver demo(
        TestPackage("demo").Payload("selfcheck/run", "checks", 0755).Payload("selfcheck/data/list", "one"),
        "selfcheck", R"({"support": 1})");
    ASSERT_TRUE(demo.Acquire(TIMING_POSTINST));
    EXPECT_FALSE(Exists(kSelfLink));

    demo.SetRequest(J(R"({"support": true})"));
    ASSERT_TRUE(demo.Acquire(TIMING_POSTINST));
    EXPECT_EQ(TargetOf(kSelfLink), "");
    EXPECT_EQ(ReadText(kSelfLink + "/run"), "checks");
    EXPECT_EQ(ModeOf(kSelfLink + "/run"), 0755U);
    EXPECT_EQ(ReadText(kSelfLink + "/data/list"), "one");
    EXPECT_EQ(demo.Own(), J(R"({"linked": "demo"})"));

    ASSERT_TRUE(demo.Release(TIMING_PREUNINST));
    EXPECT_FALSE(Exists(kSelfLink));
    EXPECT_EQ(demo.Own(), J("{}"));
}

TEST(SelfCheck, NeedsItsFolderAndLeavesALinkThatItDidNotMake)
{
    ResourceDriver demo(TestPackage("demo"), "selfcheck", R"({"support": true})");
    EXPECT_FALSE(demo.Acquire(TIMING_POSTINST));

    MakeFolder(demo.Target("selfcheck"));
    // The link occupies the place of the copy, so Acquire fails. Release then succeeds without
    // touching it, both with the record as Acquire left it and with one that names another
    // package.
    MakeLink("/elsewhere", kSelfLink);
    EXPECT_FALSE(demo.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(demo.Release(TIMING_PREUNINST));
    demo.SetOwn(J(R"({"linked": "other"})"));
    EXPECT_TRUE(demo.Release(TIMING_PREUNINST));
    EXPECT_EQ(TargetOf(kSelfLink), "/elsewhere");
}

} // namespace
} // namespace test
