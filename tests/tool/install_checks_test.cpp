/*
 * Runs the checks that decide whether a package may be installed, offered in a list or started at
 * once, plus the notice sent for one that is held back. The table tests first set up the state
 * that the checks look at, such as placed packages, a listening port and the limit file, and then
 * build a fresh PackageManager for each row. A verdict comes in two parts: the boolean from the
 * check, then the code and detail that the same manager gives through getResult.
 */
#include "quorpkg/package_manager.h"
#include "quorpkg/tool.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

TEST(InstallChecks, RecordTheFirstObstacleWithItsDetail)
{
    // With app installed as 2.0-1, the same or a newer version ends with code 0 and 1.9-9 is
    // refused with 267. A name that is not installed ends with 255 and still counts as
    // installable.
    TestPackage("app", "2.0-1").Place();
    TestPackage("rival").Place();
    // The descriptor has to live until the end of the test. Closing it earlier would free port
    // 8123, and the row that expects 283 would find no obstacle.
    const util::UniqueFd takenPort = Listen(8123);
    WriteFile("/etc.defaults/quorpackageslimit.conf", "retired=\"non\"\n");
    const struct {
        TestPackage package;
        bool installable;
        int code;
        // Stays null when the check has nothing to add. Otherwise it names the obstacle in a
        // normalised form: the minimum 7.2-123 is reported as 7.2-0123, and an os_name of 60
        // characters is cut to 35.
        Json::Value detail;
    } cases[] = {
        {TestPackage("new"), true, 255, {}},
        {TestPackage("app", "2.0-1"), true, 0, {}},
        {TestPackage("app", "2.0-2"), true, 0, {}},
        {TestPackage("app", "1.9-9"), false, 267, {}},
        {TestPackage("new").Info("os_name", std::string(60, 'x')).Info("os_min_ver", "8.0-1"), false, 312,
         "QVX is not in " + std::string(35, 'x')},
        {TestPackage("retired").Info("os_min_ver", "7.2-123"), false, 303, "7.2-0123"},
        {TestPackage("new").Info("os_max_ver", "7.0-41000"), false, 302, "7.0-41000"},
        {TestPackage("retired"), false, 264, {}},
        {TestPackage("new").Info("adminport", "8123"), false, 283, "8123"},
        {TestPackage("new").Info("install_conflict_packages", "rival"), false, 284, "rival"},
        {TestPackage("new")
             .Info("install_conflict_packages", "rival")
             .Info("install_replace_packages", "rival"),
         true,
         255,
         {}},
        {TestPackage("new").Info("install_dep_services", "pgsql"), false, 286,
         PackageManager::PMSExplodeServiceString("pgsql")},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(&each - cases);
        PackageInfo info = RecordOf(each.package);
        PackageManager manager;
        Json::Value detail;
        EXPECT_EQ(manager.checkPkgInfoCanInstallEx(info, nullptr), each.installable);
        EXPECT_EQ(manager.getResult(detail), each.code);
        EXPECT_EQ(detail, each.detail);

        // Runs on the same manager, so it must overwrite the result of the first call. This
        // variant folds 302 and 303 into the single code 282 but keeps the same detail.
        EXPECT_EQ(manager.checkPkgInfoCanInstall(info, nullptr), each.installable);
        EXPECT_EQ(manager.getResult(detail), each.code == 302 || each.code == 303 ? 282 : each.code);
        EXPECT_EQ(detail, each.detail);
        EXPECT_EQ(manager.getMapParam("current_os"), each.code == 312 ? "QVX" : "");
    }
}

TEST(InstallChecks, TellWhichListEntriesCannotBeOffered)
{
    WriteFile("/etc.defaults/quorpackageslimit.conf", "retired=\"non\"\n");
    // The map is handed in by the caller. Its one record breaks victim below 2.0, so version 1.9
    // is unavailable and 2.0 is not.
    const std::map<std::string, PackageInfo> installed = {
        {"breaker", RecordOf(TestPackage("breaker").Info("install_break_packages", "victim<2.0"))}};
    // The flag means unavailable, the reverse of the installable flag in the test above. An entry
    // without a name is unavailable, and ctl_install "no" withholds app but not the name on the
    // allowed list.
    const std::pair<const char*, bool> cases[] = {
        {R"({"package": "app", "version": "1.0"})", false},
        {R"({"version": "1.0"})", true},
        {R"({"package": "app", "ctl_install": "no"})", true},
        {R"({"package": "allowed", "ctl_install": "no"})", false},
        {R"({"package": "retired", "version": "1.0"})", true},
        {R"({"package": "retired"})", false},
        {R"({"package": "victim", "version": "1.9"})", true},
        {R"({"package": "victim", "version": "2.0"})", false},
    };
    for (const auto& [entry, unavailable] : cases) {
        SCOPED_TRACE(entry);
        PackageInfo info;
        ASSERT_TRUE(PMSMapJsonToPackageInfo(J(entry), info));
        EXPECT_EQ(PackageManager().IsPkgUnavailable(J(entry), {"allowed"}, installed), unavailable);
        EXPECT_EQ(PackageManager().IsPkgUnavailable(info, {"allowed"}, installed), unavailable);
    }
    // Neither value converts to a record, and the JSON overload then answers unavailable.
    for (const char* malformed : {"[]", R"({"package": {}})"}) {
        EXPECT_TRUE(PackageManager().IsPkgUnavailable(J(malformed), {}, installed));
    }
}

TEST(InstallChecks, APackageThatNeedsARebootOrCannotBeStartedDoesNotRunAtOnce)
{
    const auto runs = [](const TestPackage& package) {
        return PackageManager::canPackageRunAfterInstall(RecordOf(package));
    };
    EXPECT_TRUE(runs(TestPackage("app")));
    EXPECT_FALSE(runs(TestPackage("app").Info("install_reboot", "yes")));
    EXPECT_FALSE(runs(TestPackage("app").Info("ctl_stop", "no")));
}

TEST(InstallChecks, NotifyTheAdministratorsOfAPackageThatTheSystemHoldsBack)
{
    // The quotes in the name must arrive escaped inside the JSON argument, or the notifier would
    // get malformed JSON.
    NotifyStoppedByFirmware("my \"app\"");
    const Strings call = {"-c", "QUOR.QNK.PkgManApp.Instance", "@administrators",
                          "PkgMgr_FailStartQvxVersion", R"({"%PKG_NAME%":"my \"app\""})"};
    // Comparing with a list of one call also fails if the notice is sent twice.
    EXPECT_EQ(ToolCalls("quorqvxnotify"), std::vector<Strings>{call});
}

} // namespace
} // namespace test
