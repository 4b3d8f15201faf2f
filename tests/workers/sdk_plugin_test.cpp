#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kRoot = "/usr/local/plugin/";

ResourceDriver Plugins(const std::string& list)
{
    return {TestPackage("demo").Payload("bin/a", "first", 0600).Payload("bin/b", "second"), "sdk-plugin",
            R"({"plugins": )" + list + "}"};
}

std::string Installed()
{
    return Shell("find /usr/local/plugin -type f -printf '%P\\n' | sort | xargs");
}

TEST(SdkPlugin, KeepsEachPluginForItsOwnTiming)
{
    auto driver = Plugins(R"([
        {"event": "backup/pre", "relpath": "bin/a"},
        {"event": "", "relpath": "bin/a", "timing": 5},
        {"event": "login", "relpath": "bin/b", "timing": "from_startup_to_halt"},
        {"event": "never", "relpath": "bin/b", "timing": "always"},
        {"event": "../bin", "relpath": "bin/a"}, {"event": "nul\u0000", "relpath": "bin/a"},
        {"event": "outside", "relpath": "../INFO"}, {"event": 5, "relpath": "bin/a"}, {"event": "bare"}, 7])");

    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    EXPECT_EQ(List(kRoot), (Strings{"backup"}));
    EXPECT_EQ(ReadText(kRoot + "backup/pre/demo@a"), "first");
    EXPECT_EQ(ModeOf(kRoot + "backup/pre/demo@a"), 0755U);
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(driver.Own(), J(R"({"from_postinst_to_preuninst": ["backup/pre/a"],
                                  "from_startup_to_halt": ["login/b"]})"));

    driver.SetRequest(J("{}"));
    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(Installed(), "backup/pre/demo@a");
    ASSERT_TRUE(driver.Release(TIMING_PREUNINST));
    EXPECT_EQ(Installed(), "");
    EXPECT_EQ(driver.Own(), J("{}"));
}

// What stands where an event's folder would be is someone else's: it stays as it is, and the plug-in is
// refused.
TEST(SdkPlugin, RefusesAnEventWhereSomethingElseStands)
{
    MakeFolder("/tmp/elsewhere");
    MakeLink("/tmp/elsewhere", kRoot + "link");
    WriteFile(kRoot + "file", "theirs");
    for (const char* event : {"link/sub", "file/sub", "file"}) {
        SCOPED_TRACE(event);
        auto driver = Plugins(std::string(R"([{"event": ")") + event + R"(", "relpath": "bin/a"}])");
        EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
        EXPECT_TRUE(driver.Release(TIMING_PREUNINST));
        EXPECT_EQ(Installed(), "file");
        EXPECT_EQ(ReadText(kRoot + "file"), "theirs");
        EXPECT_EQ(TargetOf(kRoot + "link"), "/tmp/elsewhere");
        EXPECT_EQ(List("/tmp/elsewhere"), Strings{});
    }
}

TEST(SdkPlugin, TakesBackItsPluginsWhenALaterOneFails)
{
    auto driver = Plugins(R"([{"event": "good", "relpath": "bin/a", "timing": "from_startup_to_halt"},
                              {"event": "stuck", "relpath": "bin/b", "timing": "from_startup_to_halt"}])");
    WriteFile(kRoot + "stuck", "");
    MakeFolder(kRoot + "stuck.bak");
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(Installed(), "stuck");

    driver.SetRequest(J(R"({"plugins": {}})"));
    EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
}

TEST(SdkPlugin, RemovesTheListOfAnOlderRecordAtTheUninstall)
{
    auto driver = Plugins("[]");
    WriteFile(kRoot + "old/hook", "");
    driver.SetOwn(J(R"({"from_postinst_to_preuninst": "damaged", "plugins": ["old/hook"]})"));
    EXPECT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_FALSE(driver.Release(TIMING_PREUNINST));
    EXPECT_EQ(Installed(), "old/hook");

    driver.SetOwn(J(R"({"plugins": [5, "", "gone/hook", "old/hook"]})"));
    EXPECT_TRUE(driver.Release(TIMING_PREUNINST));
    EXPECT_EQ(Installed(), "");
}

} // namespace
} // namespace test
