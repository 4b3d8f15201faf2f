/*
 * Checks the "userdata-collector" worker, which copies a package's settings and program into two
 * system folders at the start and removes them at the stop. A request comes as a "configs" list or
 * in the older form of "dir", "conf" and "bin". A release goes by the worker's own record, which
 * some tests write by hand with SetOwn().
 */
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kConfigs = "/usr/quor/etc/user.data.pkg.conf/";
const std::string kPrograms = "/usr/quor/bin/user.data.collector/";

// a.conf has mode 0600 here, so the 0644 expected of the installed file cannot be copied from it.
ResourceDriver Collector(const std::string& request)
{
    return {TestPackage("demo").Payload("etc/a.conf", "settings", 0600).Payload("etc/collect", "program"),
            "userdata-collector", request};
}

TEST(UserDataCollector, InstallsTheListedFilesWhileThePackageRuns)
{
    // Both forms are given, and the list wins: "collect" is not recorded. Entries that are no
    // object, have no text as relpath or lead out of the payload are skipped without failing the
    // start.
    auto driver = Collector(R"({"dir": "etc", "conf": "a.conf", "bin": "collect", "configs": [
        {"relpath": "etc/a.conf"}, "etc/collect", {"relpath": 5}, {"relpath": "../../../../etc/passwd"}]})");
    driver.SetOwn(J(R"({"configs": ["demo-stale.conf"]})"));

    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(driver.Own(), J(R"({"configs": ["a.conf"]})"));
    EXPECT_EQ(List(kConfigs), Strings{"demo@a.conf"});
    EXPECT_EQ(ReadText(kConfigs + "demo@a.conf"), "settings");
    EXPECT_EQ(ModeOf(kConfigs + "demo@a.conf"), 0644U);

    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(List(kConfigs), Strings{});
    EXPECT_EQ(driver.Own(), J("{}"));
}

TEST(UserDataCollector, InstallsTheFileAndProgramOfTheOlderForm)
{
    auto driver = Collector(R"({"dir": "etc", "conf": "a.conf", "bin": "collect"})");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ReadText(kConfigs + "demo@a.conf"), "settings");
    EXPECT_EQ(ReadText(kPrograms + "collect"), "program");
    EXPECT_EQ(ModeOf(kPrograms + "collect"), 0755U);

    // Unlike the list's record, the older form's outlives the release, so a second stop finds the
    // same names with the files gone and must still succeed.
    for (int stop = 0; stop < 2; ++stop) {
        ASSERT_TRUE(driver.Release(TIMING_HALT));
        EXPECT_FALSE(Exists(kConfigs + "demo@a.conf") || Exists(kPrograms + "collect"));
        EXPECT_EQ(driver.Own(), J(R"({"conf": "a.conf", "bin": "collect"})"));
    }
}

TEST(UserDataCollector, ABadRequestFailsTheStartAndLeavesNothing)
{
    auto driver = Collector("{}");
    // The second request starts with a valid file, so the folder after it must also undo that
    // copy.
    for (const char* request : {
             R"({"configs": {}})",
             R"({"configs": [{"relpath": "etc/a.conf"}, {"relpath": "etc"}]})",
             R"({"dir": "etc", "conf": "a.conf"})",
             R"({"dir": "etc", "conf": "../README", "bin": "collect"})",
             R"({"dir": "etc", "conf": "a.conf", "bin": "../README"})",
             R"({"dir": "etc", "conf": "a.conf", "bin": "missing"})",
         }) {
        SCOPED_TRACE(request);
        driver.SetRequest(J(request));
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_EQ(List(kConfigs), Strings{});
        // Appended to the programs' folder, "../README" would be /usr/quor/bin/README.
        EXPECT_FALSE(Exists("/usr/quor/etc/README") || Exists("/usr/quor/bin/README"));
    }
}

TEST(UserDataCollector, RemovesNothingOutsideItsFolders)
{
    auto driver = Collector("{}");
    // Both folders must exist, or "../../keep" would not resolve through them and the file would
    // survive for the wrong reason. From either one it leads to /usr/quor/keep.
    MakeFolder(kConfigs);
    MakeFolder(kPrograms);
    WriteFile("/usr/quor/keep", "");
    for (const char* own : {R"({"configs": ["../../keep", 5]})", R"({"conf": "../../keep"})",
                            R"({"bin": "../../keep"})", R"({"conf": []})"}) {
        SCOPED_TRACE(own);
        driver.SetOwn(J(own));
        EXPECT_TRUE(driver.Release(TIMING_HALT));
        EXPECT_TRUE(Exists("/usr/quor/keep"));
    }
}

} // namespace
} // namespace test
