#include "quorpkg/events.h"
#include "quorpkg/installed.h"
#include "quorpkg/intents.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/package_utils.h"
#include "quorpkg/queue.h"
#include "quorpkg/tool.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;
using namespace QUORPackageTool;
using QUOR_PACKAGE::PackageUtils;

constexpr char kListFile[] = "/var/cache/quorpkg/pkglist/installed.enu";

Json::Value ListOf(const Strings& fields, bool force = true, const std::string& language = "enu")
{
    Json::Value list;
    EXPECT_TRUE(Modules::getInstalledListService().GetAll(force, "admin", language,
                                                          PackageUtils::ParseAdditional(fields), list));
    return list;
}

Json::Value Additional(const std::string& package, const Strings& fields)
{
    return ListOf(fields)["packages"][package]["additional"];
}

TEST(AdditionalMask, IgnoresCaseAndWhatItDoesNotKnow)
{
    const std::pair<const char*, PKG_INFO_ADDITIONAL> cases[] = {
        {R"(["Description", "STATUS", "status"])", 0x4001},
        {R"(["description_enu", " beta", "", 4, null, {}])", 0x2},
        {R"(["available_operation", "status_sketch", "installing_progress"])", 0x600004000000},
        {R"({"status": "status"})", 0},
    };
    for (const auto& [names, mask] : cases) {
        EXPECT_EQ(PackageUtils::ParseAdditional(J(names)), mask) << names;
    }
}

TEST(PackageJson, EachFieldNameSelectsItsOwnInfoValue)
{
    const struct {
        const char* field;
        const char* key;
        const char* value;
        const char* json;
    } cases[] = {
        {"description", "description", "text", R"("text")"},
        {"beta", "beta", "yes", "true"},
        {"distributor", "distributor", "D", R"("D")"},
        {"distributor_url", "distributor_url", "http://d", R"("http://d")"},
        {"maintainer", "maintainer", "M", R"("M")"},
        {"maintainer_url", "maintainer_url", "http://m", R"("http://m")"},
        {"qvx_apps", "qvxappname", "A B", R"("A B")"},
        {"qvx_app_page", "qvxapppage", "Page", R"("Page")"},
        {"qvx_app_launch_name", "qvxapplaunchname", "Launch", R"("Launch")"},
        {"help_url", "helpurl", "http://h", R"("http://h")"},
        {"report_beta_url", "report_url", "http://r", R"("http://r")"},
        {"support_center", "support_center", "yes", "true"},
        {"startable", "startable", "no", "false"},
        {"support_url", "support_url", "http://s", R"("http://s")"},
        {"install_reboot", "install_reboot", "yes", "true"},
        {"silent_install", "silent_install", "yes", "true"},
        {"silent_upgrade", "silent_upgrade", "yes", "true"},
        {"silent_uninstall", "silent_uninstall", "yes", "true"},
        {"install_type", "install_type", "system", R"("system")"},
        {"dependent_packages", "install_dep_packages", "a>=1.0", R"({"a": {">=": "1.0"}})"},
        {"start_dependent_services", "start_dep_services", "nginx.service", R"(["nginx.service"])"},
        {"ctl_uninstall", "ctl_uninstall", "no", "false"},
        {"break_pkgs", "install_break_packages", "b", R"({"b": ""})"},
        {"replace_pkgs", "install_replace_packages", "c", R"({"c": ""})"},
        {"replace_force_pkgs", "install_replace_force_packages", "d", R"({"d": ""})"},
        {"provide_pkgs", "install_provide_packages", "", "null"},
        {"install_on_cold_storage", "install_on_cold_storage", "yes", "true"},
    };
    for (const auto& each : cases) {
        TestPackage("app").Info(each.key, each.value).WriteMembers("/var/packages/app");
        Json::Value expected;
        expected[each.field] = J(each.json);
        EXPECT_EQ(Additional("app", {each.field}), expected);
    }
}

TEST(PackageJson, AddsTheApplicationsOfTheUiConfiguration)
{
    TestPackage("app")
        .Info("qvxuidir", "ui")
        .Info("qvxappname", "Main")
        .Payload("ui/config",
                 R"({"a.js": {"Zed": {"type": 1}, "Main": {"type": 1}}, "b.js": {"Aux": {"type": 1}}})")
        .Place();
    EXPECT_EQ(Additional("app", {"qvx_apps"})["qvx_apps"], "Main Aux Zed");
}

TEST(PackageJson, BuildsUrlsOnTheRequestsHost)
{
    const struct {
        const char* host;
        int port;
        const char* path;
        const char* urls;
    } cases[] = {
        {nullptr, 8080, "web", "[]"},
        {"nas:5000", 0, "", "[]"},
        {"nas:5000", 8080, "web", R"(["https://nas:8080/web", "http://nas:8080/web"])"},
        {"nas:5000", 0, "/web", R"(["https://nas/web", "http://nas/web"])"},
        {"[fe80::1]:5000", 81, "", R"(["https://[fe80::1]:81", "http://[fe80::1]:81"])"},
    };
    PackageInfo info;
    info.adminprotocol = {"https", "http"};
    for (const auto& each : cases) {
        each.host ? setenv("HTTP_HOST", each.host, 1) : unsetenv("HTTP_HOST");
        info.adminport = each.port;
        info.adminurl = each.path;
        EXPECT_EQ(PackageUtils::GetPackageUrls(info), J(each.urls));
    }
}

TEST(PackageJson, EncodesLicenceAndUninstallWizard)
{
    PackageInfo info;
    Json::Value out;
    PackageUtils::DumpLicense(info, out);
    EXPECT_TRUE(out.isNull());
    info.license = "a-b & \xC3\xA9\n";
    PackageUtils::DumpLicense(info, out);
    EXPECT_EQ(out["licence"], "a-b%20%26%20%C3%A9%0A");

    TestPackage("app").Member("WIZARD_UIFILES/uninstall_uifile", R"([{"items": []}])").Place();
    TestPackage("plain").Place();
    const Strings fields = {"uninstall_pages", "is_uninstall_pages"};
    EXPECT_EQ(Additional("app", fields),
              J(R"({"is_uninstall_pages": true, "uninstall_pages": "%5B%7B%22items%22%3A%5B%5D%7D%5D"})"));
    EXPECT_EQ(Additional("plain", fields), J(R"({"is_uninstall_pages": false, "uninstall_pages": "null"})"));
}

TEST(PackageJson, TellsWhetherThePackagesVolumeIsBroken)
{
    const struct {
        const char* name;
        const char* target;
        bool broken;
    } cases[] = {
        {"healthy", "/volume1/@appstore/app", false},
        {"system", "/usr/local/packages/@appstore/app", false},
        {"unmounted", "/volume7/@appstore/app", true},
        {"linkless", "", false},
    };
    for (const auto& each : cases) {
        PackageInfo info;
        info.package = each.name;
        if (*each.target != '\0') {
            MakeFolder(each.target);
            MakeLink(each.target, "/var/packages/" + info.package + "/target");
        }
        Json::Value out;
        PackageUtils::DumpInstallPath(info, out);
        EXPECT_EQ(out["installed_info"]["path"], each.target);
        EXPECT_EQ(out["installed_info"]["is_broken"], each.broken) << each.name;
    }
}

TEST(UiStatus, ExplainsWhyAPackageCannotRun)
{
    TestPackage("arch").Info("arch", "alpine").Place();
    TestPackage("outgrown").Info("os_max_ver", "7.0-41000").Place();
    TestPackage("victim").Place();
    TestPackage("one").Info("install_break_packages", "victim").Info("displayname_enu", "One").Place();
    TestPackage("two").Info("install_break_packages", "victim").Place();
    WriteFile(TestPackage("failed").Place() + "/startFailed", "");
    WriteFile("/etc.defaults/quorpackageslimit.conf", "two=\"unknown\"\n");
    const std::pair<const char*, const char*> cases[] = {
        {"arch", R"({"status": "broken", "broken_by": "arch"})"},
        {"outgrown", R"({"status": "version_limit", "limit_type": "too_new"})"},
        {"two", R"({"status": "version_limit", "limit_type": "unknown"})"},
        {"victim", R"({"status": "broken_by_other", "broken_by": "One, two"})"},
        {"failed", R"({"status": "start_failed"})"},
    };
    const Json::Value list = ListOf({"status"});
    for (const auto& [name, json] : cases) {
        Json::Value expected = J(json);
        expected["status_origin"] = expected["status"];
        EXPECT_EQ(list["packages"][name]["additional"], expected);
    }
}

TEST(UiStatus, ShowsOperationsThatRunOrWait)
{
    WriteFile(TestPackage("app").Place() + "/startFailed", "");
    WriteFile(PMSGetProgressPath("app"), "0.75");
    ASSERT_TRUE(Modules::getPackageOperationQueueService().Enqueue("app", "repair"));
    const auto queued = R"({"status": "queueing", "queue_type": "repair"})";
    const struct {
        const char* action;
        const char* property;
        bool finished;
        const char* status;
    } cases[] = {
        {"install", R"({"progress": 1.0})", false, R"({"status": "downloading", "progress": 1.0})"},
        {"install",
         R"({"progress": 1.5, "data": {"installing": true, "status": "upgrading", "betaIncoming": true}})",
         false,
         R"({"status": "upgrading", "installing_target": {"beta": true}, "installing_progress": 0.75})"},
        {"stop", R"({"progress": "0", "data": {"installing": "yes"}})", false, R"({"status": "stopping"})"},
        {"uninstall", "{}", false, R"({"status": "uninstalling"})"},
        {"other", "{}", false, queued},
        {"start", "{}", true, queued},
    };
    IntentService& intents = Modules::getIntentService();
    for (const auto& each : cases) {
        Intent intent =
            IntentBuilder::StartIntent("app").SetAction(each.action).SetFinished(each.finished).Build();
        intent.SetProperty(J(each.property));
        ASSERT_TRUE(intents.Save(intent));
        Json::Value expected = J(each.status);
        expected["status_origin"] = "start_failed";
        EXPECT_EQ(Additional("app", {"status"}), expected);
        EXPECT_EQ(intents.GetByName("app", intent), !each.finished);
    }
}

TEST(UiStatus, SketchFollowsTheEnabledMarkerAndTheCluster)
{
    WriteFile(TestPackage("on").Place() + "/enabled", "");
    TestPackage("off").Place();
    TestPackage("BundledPkg12").Place();
    EXPECT_EQ(Additional("BundledPkg12", {"status_sketch"})["status"], "stop");
    WriteFile("/run/quor/ha_running", "");
    EXPECT_EQ(Additional("BundledPkg12", {"status_sketch"})["status"], "running");
    EXPECT_EQ(Additional("on", {"status_sketch"})["status"], "running");
    EXPECT_EQ(Additional("off", {"status_sketch"})["status"], "stop");
}

TEST(InstalledList, ListsEveryPackageButTheHiddenAndTheVanished)
{
    InstalledListService& service = Modules::getInstalledListService();
    TestPackage("app", "2.0").Info("displayname_ger", "Anwendung").Place();
    TestPackage("BundledPkg38").Place();
    TestPackage("vanished").Place();
    Json::Value packages = ListOf({}, true, "ger")["packages"];
    EXPECT_EQ(packages.getMemberNames(), (Strings{"app", "vanished"}));
    EXPECT_NEAR(packages["app"]["timestamp"].asDouble() / 1000, static_cast<double>(time(nullptr)), 300);
    packages["app"].removeMember("timestamp");
    EXPECT_EQ(packages["app"], J(R"({"id": "app", "version": "2.0", "name": "Anwendung"})"));

    Shell("rm /var/packages/vanished/INFO");
    EXPECT_EQ(ListOf({})["packages"]["vanished"]["version"], "--");
    EXPECT_EQ(ListOf({"status"})["packages"].getMemberNames(), Strings{"app"});

    Json::Value one;
    EXPECT_TRUE(service.GetOne(false, "", "enu", 4, one, "BundledPkg38"));
    EXPECT_EQ(one["additional"], "4");
    EXPECT_EQ(one["packages"].getMemberNames(), Strings{"BundledPkg38"});
    EXPECT_TRUE(service.GetOne(false, "", "enu", 4, one, "absent"));
    EXPECT_TRUE(one["packages"].isNull());
}

TEST(InstalledList, AddsWhatOnlyTheListKnows)
{
    TestPackage("app")
        .Without("conf/privilege")
        .Info("adminport", "81")
        .Script("start-stop-status", "echo /var/log/app.log")
        .Place();
    Shell("touch -h -d '2020-02-03 12:00' /var/packages/app/etc");
    setenv("HTTP_HOST", "nas", 1);
    EXPECT_EQ(Additional("app", {"url", "log_path", "updated_at", "installed_info", "available_operation"}),
              J(R"({"url": ["http://nas:81"], "log_path": "/var/log/app.log", "updated_at": "2020/02/03",
                    "installed_info": {"is_brick": false, "is_broken": false, "path": "/volume1/@appstore/app"},
                    "available_operation": {}})"));

    const struct {
        std::string enabled;
        std::string all;
        const char* chosen;
        bool covered;
    } cases[] = {{"no", "yes", R"(["app"])", false},
                 {"yes", "yes", "[]", true},
                 {"yes", "no", R"(["app"])", true},
                 {"yes", "no", R"(["other"])", false}};
    for (const auto& each : cases) {
        WriteFile("/etc/quorinfo.conf",
                  "enable_pkg_autoupdate_all=" + each.enabled + "\npkg_autoupdate_all=" + each.all + "\n");
        WriteFile("/usr/quor/etc/packages/<auto_update_pkgs>", each.chosen);
        EXPECT_EQ(Additional("app", {"autoupdate"})["autoupdate"], each.covered) << &each - cases;
    }
}

TEST(InstalledList, IsServedFromAFreshFileThatCoversTheRequest)
{
    const auto served = [](int age, const std::string& members, bool force = false) {
        WriteFile(kListFile,
                  R"({"timestamp": ")" + std::to_string(time(nullptr) - age) + "\", " + members + "}");
        const Json::Value list = ListOf({"description", "beta"}, force);
        EXPECT_EQ(ReadJson(kListFile), list);
        return list["packages"].isMember("cached");
    };
    const std::string packages = R"("packages": {"cached": {}})";
    const std::string covering = R"("additional": "7", )" + packages;
    EXPECT_TRUE(served(0, covering));
    EXPECT_FALSE(served(0, covering, true));
    EXPECT_FALSE(served(13, covering));
    EXPECT_FALSE(served(-600, covering));
    EXPECT_FALSE(served(0, R"("additional": "3", )" + packages));
    EXPECT_FALSE(served(0, R"("additional": [], )" + packages));
    EXPECT_FALSE(served(0, R"("additional": "7", "packages": 1)"));

    Modules::getPackageEventService().emit("pkg_start", J(R"({"package": "app", "finished": true})"));
    EXPECT_FALSE(Exists(kListFile));
}

// An operation whose eviction failed leaves a list that the registry has outdated since.
TEST(InstalledList, IsNotServedOnceTheRegistryChanged)
{
    ASSERT_TRUE(InOtherProcess([] {
        ListOf({}, false);
        return Exists(kListFile);
    }));
    TestPackage("app").Place();
    EXPECT_TRUE(ListOf({}, false)["packages"].isMember("app"));
}

TEST(InstalledList, IsNotStoredAfterAnEvictionOrOutsideItsFolder)
{
    TestPackage("app")
        .Without("conf/privilege")
        .Script("start-stop-status", std::string("rm ") + kListFile)
        .Place();
    ListOf({});
    ASSERT_TRUE(Exists(kListFile));
    EXPECT_TRUE(ListOf({"log_path"})["packages"].isMember("app"));
    EXPECT_FALSE(Exists(kListFile));

    EXPECT_TRUE(ListOf({}, false, "x/../../escaped")["packages"].isMember("app"));
    EXPECT_EQ(List("/var/cache/quorpkg/pkglist"), Strings{});
    EXPECT_FALSE(Exists("/var/cache/quorpkg/escaped"));
}

} // namespace
} // namespace test
