/*
 * Drives the quorlog resource through start and halt, without running a whole package operation,
 * and checks the published files, the generator's result and the reloads of the logger. LogApp
 * gives each test a fresh driver with a valid request, which a test may then replace.
 */
#include "support/processes.h"
#include "support/resources.h"
#include "support/units.h"

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kConfig = "/usr/local/share/quorlog/configs/demo";
const std::string kEvents = "/usr/local/share/quorlog/events/demo";

ResourceDriver LogApp()
{
    return {TestPackage("demo").Payload("log/config", "settings", 0600).Payload("log/event", "events"),
            "quorlog", R"({"app": {"config": "log/config", "event": "log/event"}})"};
}

TEST(Quorlog, RegistersTheAppWhileThePackageRuns)
{
    auto driver = LogApp();
    Shell("systemctl start syslog-ng");
    // The scripted generator joins both files, so its output shows that they were in place when it
    // ran.
    ScriptTool("quorlogconfgen", "cat " + kConfig + " " + kEvents + " >/tmp/generated");

    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ReadText("/tmp/generated"), "settingsevents");
    // The payload file has mode 0600; the published copy must be readable by all.
    EXPECT_EQ(ModeOf(kConfig), 0644U);
    EXPECT_EQ(LoggerReloads(), 1U);

    // The request is now malformed, so the release must work without reading the app's paths from
    // it.
    driver.SetRequest(J(R"({"app": 5})"));
    ASSERT_TRUE(driver.Release(TIMING_HALT));
    // The generator ran again with both files gone: the redirection emptied the output and cat
    // found nothing to add.
    EXPECT_EQ(ReadText("/tmp/generated"), "");
    EXPECT_EQ(LoggerReloads(), 2U);
}

TEST(Quorlog, ABadRequestFailsTheStartAndLeavesNothing)
{
    auto driver = LogApp();
    SystemLog log;
    for (const auto& [request, message] : {
             std::pair(R"({"other": 1})", "required fields: app"),
             std::pair(R"({"app": []})", "field type should be object: app"),
             std::pair(R"({"app": {"config": "log/config"}})", "required fields: config, event"),
             std::pair(R"({"app": {"config": "log/config", "event": 5}})", "should be string: config, event"),
             std::pair(R"({"app": {"config": "log/config", "event": "../INFO"}})", "ResolveRelPath failed"),
         }) {
        SCOPED_TRACE(request);
        driver.SetRequest(J(request));
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_TRUE(log.Contains(message));
        // In the last row config is valid and only event is refused, and still neither file may
        // remain.
        EXPECT_FALSE(Exists(kConfig) || Exists(kEvents));
    }
}

TEST(Quorlog, RefusesTheNameOfOneOfTheSystemsApps)
{
    // An empty file is enough, since the name alone decides the refusal.
    WriteFile("/usr/quor/share/quorlog/configs/demo", "");
    EXPECT_FALSE(LogApp().Acquire(TIMING_STARTUP));
    EXPECT_FALSE(Exists("/usr/local/share/quorlog"));
}

TEST(Quorlog, AMissingGeneratorFailsTheStartButNotTheStop)
{
    auto driver = LogApp();
    Shell("rm /usr/quor/sbin/quorlogconfgen");
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_TRUE(driver.Release(TIMING_HALT));
}

} // namespace
} // namespace test
