#include "quorpkg/workers/quorcrondnonroot.h"
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

const std::string kCronTables = "/var/spool/cron";
const std::string kJobFolders = "/usr/local/etc/quorcron_nonroot.d";
const std::string kSchedulerFolders = "/usr/local/etc/quorschedule.d";

Json::Value ScheduledJobs()
{
    return ReadJson("/var/lib/qvx/crond.json")["packages"]["demo"];
}

void SetPrivilege(const ResourceDriver& driver, const std::string& json)
{
    WriteFile(driver.Dir() + "/conf/privilege", json);
    ForgetCachedConf();
}

TEST(CrontabJob, TheTableIsThePackageUsersWhileItRuns)
{
    ResourceDriver driver(
        TestPackage("demo")
            .Conf("privilege", R"({"defaults": {"run-as": "package"}, "username": "runner"})")
            .Payload("etc/crontab", "first", 0777),
        "crontab-job", R"({"relpath": "etc/crontab"})");
    const std::string table = kCronTables + "/runner";
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ReadText(table), "first");
    EXPECT_EQ(ModeOf(table), 0644U);

    WriteFile(driver.Target("etc/crontab"), "second");
    EXPECT_TRUE(driver.Update());
    EXPECT_EQ(ReadText(table), "second");
    // The account cannot fill the system's volume through its table: none of it is copied.
    Shell("truncate -s 1G " + driver.Target("etc/crontab"));
    EXPECT_FALSE(driver.Update());
    EXPECT_FALSE(Exists(table));
    WriteFile(driver.Target("etc/crontab"), "second");
    EXPECT_TRUE(driver.Update());

    EXPECT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_FALSE(Exists(table));
    EXPECT_TRUE(driver.Release(TIMING_HALT));
}

TEST(CrontabJob, NeedsAFileOfThePackageAndAUserThatNamesATable)
{
    ResourceDriver driver(TestPackage("demo"), "crontab-job");
    for (const char* request : {"{}", R"({"relpath": 1})", R"({"relpath": "../../../etc/passwd"})"}) {
        SCOPED_TRACE(request);
        driver.SetRequest(J(request));
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_FALSE(Exists(kCronTables + "/demo"));
    }

    driver.SetRequest(J(R"({"relpath": "README"})"));
    WriteFile("/var/spool/victim", "kept");
    for (const char* privilege : {"{}", R"({"defaults": {"run-as": "package"}, "username": "../victim"})"}) {
        SCOPED_TRACE(privilege);
        SetPrivilege(driver, privilege);
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_FALSE(driver.Release(TIMING_HALT));
        EXPECT_EQ(ReadText("/var/spool/victim"), "kept");
    }
}

TEST(QuorCrond, SchedulesTheJobsAsThePackageUserWhileItRuns)
{
    ResourceDriver driver(TestPackage("demo").Payload("jobs.json", R"([{"cmd": "tidy"}])"), "quorcrond",
                          R"({"conf": "jobs.json"})");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ScheduledJobs(), J(R"([{"cmd": "tidy", "user": "demo"}])"));
    EXPECT_EQ(List(kJobFolders), Strings{"demo"});

    EXPECT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_TRUE(ScheduledJobs().isNull());
    EXPECT_EQ(List(kJobFolders), Strings{});

    // Neither a user nor the folder is needed.
    SetPrivilege(driver, "{}");
    Shell("rmdir " + kJobFolders);
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ScheduledJobs(), J(R"([{"cmd": "tidy"}])"));

    // Then the jobs run as they say, so the package's account must not be able to change them.
    ASSERT_TRUE(driver.Release(TIMING_HALT));
    Shell("chown demo " + driver.Target("jobs.json"));
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_TRUE(ScheduledJobs().isNull());
}

TEST(QuorCrond, TheJobFileIsOptionalButMustBeSound)
{
    ResourceDriver driver(TestPackage("demo").Payload("object", R"({"cmd": "x"})").Payload("refused", "[1]"),
                          "quorcrond", R"({"conf": 7})");
    EXPECT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(List(kJobFolders), Strings{"demo"});

    WriteFile("/tmp/jobs", R"([{"cmd": "x"}])");
    MakeLink("/tmp/jobs", driver.Target("outside"));
    SystemLog log;
    for (const auto& [file, complaint] : {std::pair{"missing", " not exist"},
                                          {"outside", " not exist"},
                                          {"object", " json format error"},
                                          {"refused", " job format error"}}) {
        SCOPED_TRACE(file);
        driver.SetRequest(J(std::string(R"({"conf": ")") + file + "\"}"));
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_TRUE(log.Contains(driver.Target(file) + complaint));
        EXPECT_TRUE(ScheduledJobs().isNull());
    }
}

TEST(QuorCrondNonRoot, EachStartGetsAnEmptyPrivateFolder)
{
    ResourceDriver driver(TestPackage("demo"), "quorcrond-nonroot");
    const std::string folder = kJobFolders + "/demo";
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    WriteFile(folder + "/stale", "");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(List(folder), Strings{});
    EXPECT_EQ(OwnerOf(folder), "demo:demo");
    EXPECT_EQ(ModeOf(folder), 0700U);

    EXPECT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_FALSE(Exists(folder));
    EXPECT_TRUE(driver.Release(TIMING_HALT));

    Shell("rmdir " + kJobFolders);
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_FALSE(Exists(kJobFolders));
}

TEST(QuorCrondNonRoot, RemovesNothingForABadNameOrAnUnknownUser)
{
    WriteFile(kJobFolders + "/other/job", "");
    for (const char* name : {"", "./other", "x/.."}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Resource::CreatePkgCrondFolder(name, ""));
        EXPECT_FALSE(Resource::RemovePkgCrondFolder(name));
    }
    EXPECT_FALSE(Resource::CreatePkgCrondFolder("other", "stranger"));
    EXPECT_TRUE(Exists(kJobFolders + "/other/job"));
}

TEST(QuorScheduler, TheFolderKeepsItsContentsUntilAnUninstall)
{
    ResourceDriver driver(TestPackage("demo"), "quorscheduler");
    const std::string folder = kSchedulerFolders + "/demo";
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(OwnerOf(folder), "demo:demo");

    WriteFile(folder + "/task", "");
    Shell("chmod 777 " + folder);
    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST, kTypeUpgrade));
    SetPrivilege(driver, "{}");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(List(folder), Strings{"task"});
    EXPECT_EQ(OwnerOf(folder), "root:root");
    EXPECT_EQ(ModeOf(folder), 0700U);

    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
    EXPECT_FALSE(Exists(folder));
}

TEST(QuorScheduler, FailsOnAFileInItsPlaceAndWithoutTheSystemsFolder)
{
    ResourceDriver driver(TestPackage("demo"), "quorscheduler");
    WriteFile(kSchedulerFolders + "/demo", "");
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(OwnerOf(kSchedulerFolders + "/demo"), "root:root");

    Shell("rm -r " + kSchedulerFolders);
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_FALSE(Exists(kSchedulerFolders));
}

} // namespace
} // namespace test
