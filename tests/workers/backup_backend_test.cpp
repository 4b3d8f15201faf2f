/*
 * Runs the "backup-backend" worker against a shared system folder and compares the folder and the
 * worker's own record after Acquire and Release. Acquire writes the record and Release works from
 * it, so the last test swaps in other records with SetOwn to see which of them Release acts on or
 * refuses.
 */
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kBackends = "/usr/local/share/quorbackup";

TEST(BackupBackend, InstallsThePackagesConfFilesWhileItRuns)
{
    WriteFile("/tmp/outside.conf", "");
    // Begins with the package's name but lacks the "@", so Release has to leave it standing.
    WriteFile(kBackends + "/demo-foreign.conf", "");
    ResourceDriver driver(TestPackage("demo").Payload("etc/a.conf", "text", 0600).Payload("etc/b.json", ""),
                          "backup-backend", R"({"configs": [3, {"relpath": []}, {"relpath": "etc/b.json"},
        {"relpath": "../../../tmp/outside.conf"}, {"relpath": "etc/a.conf"}]})");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    // Of five entries only the last counts: 3 is no object, [] is no string, b.json has another
    // suffix, and outside.conf exists but lies outside the package.
    EXPECT_EQ(driver.Own(), J(R"({"configs": ["demo@a.conf"]})"));
    EXPECT_EQ(ReadText(kBackends + "/demo@a.conf"), "text");
    EXPECT_EQ(ModeOf(kBackends + "/demo@a.conf"), 0644U);

    EXPECT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(List(kBackends), Strings{"demo-foreign.conf"});
    EXPECT_FALSE(driver.Own().isMember("configs"));
}

TEST(BackupBackend, AFailedCopyTakesTheEarlierOnesBack)
{
    // The second entry has the right suffix but is a folder, so its copy fails after a.conf has
    // had its turn.
    ResourceDriver driver(TestPackage("demo").Payload("a.conf", "").Payload("folder.conf/x", ""),
                          "backup-backend",
                          R"({"configs": [{"relpath": "a.conf"}, {"relpath": "folder.conf"}]})");
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(List(kBackends), Strings{});
}

TEST(BackupBackend, TouchesNothingForEmptyOrMalformedLists)
{
    ResourceDriver driver(TestPackage("demo"), "backup-backend");
    EXPECT_TRUE(driver.Acquire(TIMING_STARTUP));
    driver.SetRequest(J(R"({"configs": {}})"));
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_FALSE(Exists(kBackends));

    MakeFolder(kBackends);
    WriteFile("/usr/local/share/victim", "");
    driver.SetOwn(J(R"({"configs": ["../victim"]})"));
    EXPECT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_TRUE(Exists("/usr/local/share/victim"));
    driver.SetOwn(J(R"({"configs": "demo@a.conf"})"));
    EXPECT_FALSE(driver.Release(TIMING_HALT));
}

} // namespace
} // namespace test
