#include "quorpkg/auto_upgrade.h"
#include "support/files.h"

#include <quor/crond.h>
#include <quor/key_value.h>

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;
using QUORPackageServer::Save;

constexpr char kJobs[] = "/var/lib/qvx/crond.json";

bool SaveList(bool enable, bool all, Json::Value list)
{
    return Save(enable, all, list);
}

Json::Value Job()
{
    return ReadJson(kJobs)["system"]["autopkgupgrade"];
}

/// The desktop notice, the e-mail, the automatic upgrade and its scope; "-" for one that is not set.
std::string Switches()
{
    std::string all;
    for (const char* key : {"upgrade_pkg_qvx_notification", "upgrade_pkg_email_notification",
                            "enable_pkg_autoupdate_all", "pkg_autoupdate_all"}) {
        std::string value = "-";
        QLIBCFileGetKeyValue("/etc/quorinfo.conf", key, value);
        all += (all.empty() ? "" : " ") + value;
    }
    return all;
}

TEST(UpgradeSchedule, HasItsJobExactlyWhileASwitchIsOn)
{
    QLIBCINFOSetKeyValue("upgrade_pkg_email_notification", "YES");
    const struct {
        int desktop, mail, upgrade;
        const char* switches;
        bool scheduled;
    } steps[] = {
        {-1, -1, -1, "- YES - -", true}, {-1, 2, -1, "- no - -", false},  {0, 0, 1, "no no yes -", true},
        {1, -1, 0, "yes no no -", true}, {-1, 0, 0, "yes no no -", true}, {0, -1, -1, "no no no -", false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.switches);
        EXPECT_TRUE(PMSSavaSchedule(step.desktop, step.mail, step.upgrade));
        EXPECT_EQ(Switches(), step.switches);
        EXPECT_EQ(Job().isObject(), step.scheduled);
    }
}

TEST(UpgradeSchedule, LeavesAChangedJobAlone)
{
    const Json::Value changed = J(R"({"cmd": "custom"})");
    ASSERT_TRUE(QUOR::QUORCrond::ConfigManager("autopkgupgrade", false).Save(changed));
    EXPECT_TRUE(PMSSavaSchedule(1, 1, 1));
    EXPECT_EQ(Job(), changed);
}

TEST(UpgradeSchedule, WritesNoSwitchWhenTheJobCannotFollow)
{
    MakeFolder(kJobs);
    EXPECT_FALSE(PMSSavaSchedule(1, 1, 1));
    EXPECT_FALSE(PMSSavaSchedule(0, 0, 0));
    EXPECT_EQ(Switches(), "- - - -");
}

TEST(UpgradeSchedule, GetsItsDefaultsOnce)
{
    TrySetDefaultAutoUpdataSettings();
    EXPECT_EQ(Switches(), "yes no - -");
    EXPECT_EQ(Job(),
              J(R"({"name": "autopkgupgrade", "cmd": "/usr/quor/bin/quorpkg chkupgradepkg", "user": "root",
                           "period": "daily", "expire": 24, "expire_action": "skip", "assure_execute": 48})"));

    QLIBCINFORemoveKey("upgrade_pkg_qvx_notification");
    TrySetDefaultAutoUpdataSettings();
    EXPECT_EQ(Switches(), "- no - -");
}

TEST(UpgradeSchedule, KeepsTheChosenPackagesUntilNewOnesAreChosen)
{
    const auto chosen = [] {
        Json::Value list;
        return QUORPackageServer::List(list) ? list : "unreadable";
    };
    EXPECT_EQ(chosen(), J("[]"));

    EXPECT_TRUE(SaveList(true, false, J(R"(["a"])")));
    EXPECT_EQ(Switches(), "- - yes no");
    EXPECT_TRUE(SaveList(true, true, J(R"(["b"])")));
    EXPECT_EQ(Switches(), "- - yes yes");
    EXPECT_TRUE(SaveList(false, false, J(R"(["c"])")));
    EXPECT_EQ(Switches(), "- - no -");
    EXPECT_TRUE(SaveList(true, false, J("{}")));
    EXPECT_EQ(chosen(), J(R"(["a"])"));

    WriteFile("/usr/quor/etc/packages/<auto_update_pkgs>", "[");
    EXPECT_EQ(chosen(), "unreadable");
}

} // namespace
} // namespace test
