#include "support/processes.h"
#include "support/resources.h"
#include "support/units.h"

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kPatterns = "/usr/local/etc/syslog-ng/patterndb.d/";
const std::string kRotation = "/usr/local/etc/logrotate.d/demo";

class SyslogConfig : public testing::Test {
protected:
    SyslogConfig() { Shell("systemctl start syslog-ng"); }

    static std::string InstalledFiles() { return Shell("find /usr/local/etc -type f -name '*demo*' | sort"); }

    ResourceDriver driver_{TestPackage("demo")
                               .Payload("db", "patterns", 0600)
                               .Payload("inc", "include")
                               .Payload("rotate", "weekly"),
                           "syslog-config"};
};

TEST_F(SyslogConfig, InstallsItsFilesWhileThePackageRuns)
{
    driver_.SetRequest(J(R"({"patterndb-relpath": "db", "logrotate-relpath": "rotate",
                             "patterninc": [{"target-dir": "app", "conf-relpath": "inc"}]})"));
    ASSERT_TRUE(driver_.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ReadText(kPatterns + "demo.conf"), "patterns");
    EXPECT_EQ(ModeOf(kPatterns + "demo.conf"), 0644U);
    EXPECT_EQ(ReadText(kPatterns + "include/app/@demo"), "include");
    EXPECT_EQ(ReadText(kRotation), "weekly");
    EXPECT_EQ(LoggerReloads(), 1U);

    for (int stop = 0; stop < 2; ++stop) {
        ASSERT_TRUE(driver_.Release(TIMING_HALT));
        EXPECT_EQ(InstalledFiles(), "");
        EXPECT_EQ(LoggerReloads(), 2U);
    }
}

TEST_F(SyslogConfig, SkipsIncludesThatLeaveThePackageOrTheirFolder)
{
    MakeLink("/etc/shadow", driver_.Target("secret"));
    WriteFile(kPatterns + "demo", "not an include");
    driver_.SetRequest(J(R"({"logrotate-relpath": "rotate", "patterninc": [
        7, {"target-dir": "app"}, {"target-dir": "app", "conf-relpath": "secret"},
        {"target-dir": "..", "conf-relpath": "inc"}, {"target-dir": "/etc", "conf-relpath": "inc"},
        {"target-dir": "app/demo-other\u0000", "conf-relpath": "inc"}]})"));

    ASSERT_TRUE(driver_.Acquire(TIMING_STARTUP));
    EXPECT_EQ(InstalledFiles(), kRotation + "\n" + kPatterns + "demo");
    ASSERT_TRUE(driver_.Release(TIMING_HALT));
    EXPECT_EQ(ReadText(kPatterns + "demo"), "not an include");
    EXPECT_EQ(LoggerReloads(), 0U);
}

TEST_F(SyslogConfig, AFailedReloadEndsTheWorkBeforeTheRotationFile)
{
    driver_.SetRequest(J(R"({"patterndb-relpath": "db", "logrotate-relpath": "rotate"})"));
    ASSERT_TRUE(driver_.Acquire(TIMING_STARTUP));
    Shell("systemctl stop syslog-ng && systemctl mask --runtime syslog-ng");

    EXPECT_FALSE(driver_.Release(TIMING_HALT));
    EXPECT_EQ(InstalledFiles(), kRotation);
    EXPECT_FALSE(driver_.Acquire(TIMING_STARTUP));
}

TEST_F(SyslogConfig, ABadFieldOrSourceFailsTheStart)
{
    MakeLink("/etc/shadow", driver_.Target("secret"));
    for (const char* request : {
             R"({"patterndb-relpath": "db", "patterninc": {}})",
             R"({"patterndb-relpath": 5})",
             R"({"patterndb-relpath": "secret", "logrotate-relpath": "rotate"})",
             R"({"patterndb-relpath": "db", "logrotate-relpath": "secret"})",
         }) {
        SCOPED_TRACE(request);
        driver_.SetRequest(J(request));
        EXPECT_FALSE(driver_.Acquire(TIMING_STARTUP));
        EXPECT_EQ(InstalledFiles(), "");
    }
}

} // namespace
} // namespace test
