#include "support/processes.h"
#include "support/resources.h"

#include <quor/file.h>

#include <gtest/gtest.h>

#include <chrono>

namespace test {
namespace {

const std::string kRoot = "/usr/local/share/notification/";
const std::string kConfig = kRoot + "config";
const std::string kMails =
    "[Done]\nCategory: backup\n[Failed]\nCATEGORY:  share  \n Category: backup\nCategory: misc";

ResourceDriver Notifications(const std::string& name,
                             const std::string& request = R"({"texts_dir": "texts"})")
{
    return {TestPackage(name)
                .Payload("texts/enu/mails", kMails)
                .Payload("texts/enu/strings", "")
                .Payload("texts/ger/mails", "Category: backup\n")
                .Payload("texts/ger/helps/index", ""),
            "sysnotify", request};
}

TEST(Sysnotify, FollowsThePackageFromInstallToUninstall)
{
    auto demo = Notifications("demo");
    WriteFile(kConfig, R"({"other": {"isEnabled": false}})", 0600);

    ASSERT_TRUE(demo.Acquire(TIMING_POSTINST));
    EXPECT_EQ(Shell("cd " + kRoot + "demo && echo */*"), "enu/mails ger/mails");
    EXPECT_EQ(ReadText(kRoot + "demo/enu/mails"), kMails);
    EXPECT_EQ(ReadJson(kConfig), J(R"({"other": {"isEnabled": false},
        "demo": {"isEnabled": true, "version": "1.0-1", "keyArray": ["Done", "Failed"]}})"));
    EXPECT_EQ(ModeOf(kConfig), 0644U);
    EXPECT_TRUE(ToolCalls("notification_aggregate").empty());

    WriteFile(kConfig, R"({"other": {}, "demo": {"version": "0.9", "keyArray": ["Old"], "muted": 1}})");
    ASSERT_TRUE(demo.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ReadJson(kConfig)["demo"],
              J(R"({"isEnabled": true, "version": "0.9", "keyArray": ["Old"], "muted": 1})"));
    EXPECT_EQ(ToolCalls("notification_aggregate"), (std::vector<Strings>{{"/var/cache/texts/", kRoot}}));
    EXPECT_EQ(ToolCalls("notification_utils"),
              (std::vector<Strings>{{"--gen_category_file", "enu"}, {"--sync_setting"}}));

    ASSERT_TRUE(demo.Release(TIMING_HALT));
    EXPECT_EQ(ReadJson(kConfig)["demo"]["isEnabled"], false);
    ASSERT_TRUE(demo.Release(TIMING_HALT, QUORPackageTool::kTypeUninstall));
    EXPECT_EQ(ToolCalls("notification_aggregate").size(), 2U);

    ASSERT_TRUE(demo.Release(TIMING_POSTUNINST));
    EXPECT_EQ(List(kRoot), Strings{"config"});
    EXPECT_EQ(ReadJson(kConfig), J(R"({"other": {}})"));
    EXPECT_EQ(ToolCalls("notification_aggregate").size(), 3U);
    EXPECT_EQ(ToolCalls("quorsocket"),
              (std::vector<Strings>{{"--emit-sdk", "libquorsysnotify_strings_changed", "pkgName=demo"}}));
}

// The texts folder and the configuration's entry of a package's name may be the system's.
TEST(Sysnotify, LeavesTextsAndEntriesThatAreNotThePackagesAsTheyAre)
{
    const std::string config = R"({"demo": {"system": 1}, "tools": {"system": 2}})";
    WriteFile(kConfig, config, 0600);
    MakeFolder(kRoot + "demo/enu");
    WriteFile(kRoot + "demo/enu/mails", "[System]");
    for (const char* name : {"demo", "tools"}) {
        SCOPED_TRACE(name);
        auto package = Notifications(name);
        EXPECT_FALSE(package.Acquire(TIMING_POSTINST));
        EXPECT_TRUE(package.Release(TIMING_HALT));
        EXPECT_TRUE(package.Release(TIMING_POSTUNINST));
    }
    EXPECT_EQ(ReadText(kRoot + "demo/enu/mails"), "[System]");
    EXPECT_EQ(ReadJson(kConfig), J(config));
}

TEST(Sysnotify, TagsCategoriesWithTheirApplicationOnce)
{
    auto demo = Notifications("demo", R"({"texts_dir": "texts", "app_privileges": [{"catrgories": ["share"]},
        {"app_id": "A"}, 7, {"app_id": "B", "catrgories": ["backup", {}]}]})");
    // The first start restores the missing texts; the second must not tag them again.
    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(demo.Acquire(TIMING_STARTUP));
        EXPECT_EQ(ReadText(kRoot + "demo/enu/mails"),
                  "[Done]\nAppId: B\nCategory: backup\n[Failed]\nAppId: A\nCATEGORY:  share  \n"
                  " Category: backup\nAppId: A\nCategory: misc");
        EXPECT_EQ(ReadText(kRoot + "demo/ger/mails"), "AppId: B\nCategory: backup\n");
    }

    auto plain = Notifications(
        "plain", R"({"texts_dir": "texts", "app_privileges": [{"app_id": "B", "catrgories": ["x"]}]})");
    ASSERT_TRUE(plain.Acquire(TIMING_POSTINST));
    EXPECT_EQ(ReadText(kRoot + "plain/enu/mails"), kMails);
}

TEST(Sysnotify, RefusesTextsThatAreMissingOrOutsideThePackage)
{
    auto demo = Notifications("demo");
    WriteFile("/tmp/texts/enu/mails", "");
    MakeLink("/tmp/texts", demo.Target("out"));
    for (const char* request :
         {"{}", R"({"texts_dir": 5})", R"({"texts_dir": "out"})", R"({"texts_dir": "texts/ger"})"}) {
        demo.SetRequest(J(request));
        EXPECT_FALSE(demo.Acquire(TIMING_POSTINST)) << request;
        EXPECT_FALSE(Exists(kRoot));
    }
}

TEST(Sysnotify, CopiesTheTextsAsRootsFilesAndNoLink)
{
    auto demo = Notifications("demo", R"({"texts_dir": "texts", "app_privileges": [{"app_id": "A"}]})");
    Shell("cd " + demo.Target("texts") +
          " && ln -s /etc/shadow enu/shadow && ln -s /etc ger/etc && ln -s ../enu/mails ger/mails2 && "
          "mkdir jpn && ln -s /etc/shadow jpn/mails && chown -R demo:demo .");
    ASSERT_TRUE(demo.Acquire(TIMING_POSTINST));
    EXPECT_EQ(Shell("cd " + kRoot + "demo && find . -printf '%p %u %y\\n' | sort"),
              ". root d\n./enu root d\n./enu/mails root f\n./ger root d\n./ger/mails root f\n./jpn root d");
    EXPECT_EQ(ReadText(kRoot + "demo/ger/mails"), "AppId: A\nCategory: backup\n");

    // What the package writes later stays its own.
    Shell("setpriv --reuid demo --regid demo --clear-groups sh -c 'echo changed >" +
          demo.Target("texts/enu/mails") + "'");
    EXPECT_NE(ReadText(kRoot + "demo/enu/mails"), "changed\n");
}

// The account may fill its texts without end, and the copy lies on the system's volume.
TEST(Sysnotify, RefusesTextsThatHoldMoreThanACopyTakes)
{
    for (const char* filling : {"truncate -s 65M enu/big", "mkdir -p $(printf 'd/%.0s' $(seq 20))",
                                "mkdir many && cd many && seq 5000 | xargs touch"}) {
        auto demo = Notifications("demo");
        Shell("cd " + demo.Target("texts") + " && " + filling);
        EXPECT_FALSE(demo.Acquire(TIMING_POSTINST)) << filling;
        EXPECT_EQ(Shell("cd " + kRoot +
                        "demo && find . -path './d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/*' -o "
                        "-path './many/4097' -o -size +1M | head -n 1"),
                  "")
            << filling;
        Shell("rm -rf " + kRoot);
    }
}

TEST(Sysnotify, APackageNamedConfigLeavesTheConfigurationAlone)
{
    auto config = Notifications("config");
    EXPECT_FALSE(config.Acquire(TIMING_POSTINST));
    ASSERT_TRUE(Notifications("demo").Acquire(TIMING_POSTINST));
    EXPECT_TRUE(config.Release(TIMING_POSTUNINST));
    EXPECT_EQ(ReadJson(kConfig).getMemberNames(), Strings{"demo"});
}

TEST(Sysnotify, AFullDiskFailsTheInstallAndTruncatesNothing)
{
    auto demo = Notifications("demo", R"({"texts_dir": "texts", "app_privileges": [{"app_id": "A"}]})");
    MountVolume(kRoot, "size=64k");
    const std::string config = R"({"demo": {}, "other": {}})";
    WriteFile(kConfig, config);
    Shell("cp -a " + demo.Target("texts") + " " + kRoot + "demo && ! cat /dev/zero >" + kRoot + "filler");

    EXPECT_FALSE(demo.Acquire(TIMING_POSTINST));
    EXPECT_EQ(ReadText(kRoot + "demo/enu/mails"), kMails);
    EXPECT_EQ(ReadText(kConfig), config);
    EXPECT_TRUE(demo.Release(TIMING_POSTUNINST));
}

TEST(Sysnotify, WaitsForWhoeverHoldsTheConfiguration)
{
    auto demo = Notifications("demo");
    Holder tool([] { return QLIBCFileLockTimeByFile("/tmp/notify.config.lock", 1) >= 0; });
    ChildProcess install([&demo] { return demo.Acquire(TIMING_POSTINST) ? 0 : 1; });
    ASSERT_TRUE(WaitUntil([] { return Shell("find /proc/[0-9]*/fd -lname '*config.lock' | wc -l") == "2"; }));
    WriteFile(kConfig, R"({"other": {}})");
    tool.Kill();

    EXPECT_EQ(install.Wait(), 0);
    EXPECT_EQ(ReadJson(kConfig).getMemberNames(), (Strings{"demo", "other"}));
}

TEST(Sysnotify, WaitsForNoLocalUserWhoTookTheLocksName)
{
    Shell("setpriv --reuid nobody --regid nogroup --clear-groups flock /tmp/notify.config.lock sleep 1000 "
          ">/dev/null 2>&1 &");
    ASSERT_TRUE(WaitUntil([] { return Shell("find /proc/[0-9]*/fd -lname '*config.lock' | wc -l") != "0"; }));
    EXPECT_TRUE(Notifications("demo").Acquire(TIMING_POSTINST));
    EXPECT_EQ(OwnerOf("/tmp/notify.config.lock"), "root:root");
}

// Sections named "[N]" with a line each, as many as `count`.
std::string ManySections(std::size_t count)
{
    std::string text;
    for (std::size_t section = 0; section < count; ++section) {
        text += "[" + std::to_string(section) + "]\nCategory: backup\n";
    }
    return text;
}

TEST(Sysnotify, ReadsManyNotificationsAtOnceAndRefusesMoreThanItsBound)
{
    const auto started = std::chrono::steady_clock::now();
    auto many = ResourceDriver(TestPackage("many").Payload("texts/enu/mails", ManySections(4096)),
                               "sysnotify", R"({"texts_dir": "texts"})");
    ASSERT_TRUE(many.Acquire(TIMING_POSTINST));
    EXPECT_EQ(ReadJson(kConfig)["many"]["keyArray"].size(), 4096U);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    auto more = ResourceDriver(TestPackage("more").Payload("texts/enu/mails", ManySections(4097)),
                               "sysnotify", R"({"texts_dir": "texts"})");
    SystemLog log;
    EXPECT_FALSE(more.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(log.Contains("a mails file has at most"));
    EXPECT_FALSE(ReadJson(kConfig).isMember("more"));
}

} // namespace
} // namespace test
