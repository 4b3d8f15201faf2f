#include "quorpkg/events.h"
#include "quorpkg/intents.h"
#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "quorpkg/queue.h"
#include "quorpkg/tracer.h"
#include "support/processes.h"
#include "tool/package_paths.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;

const std::string kMessageFile = QUORPackageTool::ScriptMessagePath("demo");
constexpr char kLockFile[] = "/var/cache/quorpkg/lock/demo.lock";
constexpr char kListCaches[] = "/var/cache/quorpkg/pkglist/";

void Emit(const char* event, const std::string& data)
{
    Modules::getPackageEventService().emit(event, J(data));
}

bool HasIntent()
{
    Intent intent;
    return Modules::getIntentService().GetByName("demo", intent);
}

void FillListCaches()
{
    for (const char* name :
         {"installed.enu", "installed.ger", "quorserver.filtered.enu", "quorserver.filtered.ger"}) {
        WriteFile(kListCaches + std::string(name), "{}");
    }
}

TEST(Listeners, FollowAnInstallFromItsBeginToItsEnd)
{
    ASSERT_TRUE(Modules::getPackageOperationQueueService().Enqueue("demo", "upgrade"));
    ASSERT_TRUE(EnableTrace());
    WriteFile(kMessageFile, "of an earlier run");
    FillListCaches();
    SystemLog log;

    Emit(kEventInstall, R"({"package": "demo", "action": "upgrade", "language": "ger", "finished": false})");
    EXPECT_FALSE(Modules::getPackageOperationQueueService().Contains("demo", "upgrade"));
    EXPECT_FALSE(Exists(kMessageFile));
    EXPECT_TRUE(HasIntent());
    EXPECT_EQ(List(kListCaches).size(), 4U);
    EXPECT_FALSE(log.Contains("analysis"));

    Emit(kEventInstall, R"({"package": "demo", "action": "upgrade", "language": "ger", "finished": true})");
    EXPECT_FALSE(HasIntent());
    EXPECT_EQ(List(kListCaches), (Strings{"installed.enu", "quorserver.filtered.enu"}));
    EXPECT_TRUE(log.Contains(R"(QUORPKG: context upgrade demo {"analysis":{"total_elapsed_ms":)"));

    const auto pushed = WebEvents("package_status_changed");
    ASSERT_EQ(pushed.size(), 2U);
    EXPECT_FALSE(pushed[0].isMember("available_operation"));
    EXPECT_EQ(pushed[1]["available_operation"], J("{}"));
    EXPECT_EQ(pushed[1]["package"], "demo");
    EXPECT_NEAR(pushed[1]["timestamp"].asDouble() / 1000, static_cast<double>(std::time(nullptr)), 300);
}

TEST(Listeners, AFinishedStopRestoresTheLocaleLinksAndKeepsTheStoreList)
{
    Shell("rm -rf /usr/lib/locale /usr/bin/locale");
    WriteFile("/usr/bin/localedef", "the system's own");
    FillListCaches();

    Emit(kEventStop, R"({"package": "demo", "finished": true, "language": "../ger"})");
    EXPECT_EQ(TargetOf("/usr/bin/locale"), "/usr/quor/locale/locale");
    EXPECT_EQ(TargetOf("/usr/lib/locale/locale-archive"), "/usr/quor/locale/locale-archive");
    EXPECT_EQ(ReadText("/usr/bin/localedef"), "the system's own");
    EXPECT_EQ(List(kListCaches),
              (Strings{"installed.ger", "quorserver.filtered.enu", "quorserver.filtered.ger"}));
}

TEST(Listeners, OnlyASuccessfulUninstallRemovesTheLockFileAndTheIntent)
{
    ASSERT_TRUE(Modules::getPackageLock().LockByName("demo") &&
                Modules::getPackageLock().UnlockByName("demo"));
    Emit(kEventInstall, R"({"package": "demo", "action": "install", "finished": false})");

    Emit(kEventUninstall,
         R"({"package": "demo", "action": "uninstall", "finished": true, "success": false})");
    Emit(kEventUninstall, R"({"package": "../lock/demo", "finished": true, "success": true})");
    EXPECT_TRUE(Exists(kLockFile) && HasIntent());

    Emit(kEventUninstall, R"({"package": "demo", "action": "uninstall", "finished": true, "success": true})");
    EXPECT_FALSE(Exists(kLockFile) || HasIntent());
}

TEST(Listeners, AChangeOfTheRegistryDropsItsCaches)
{
    constexpr char kView[] = "/var/cache/quorpkg/installed/existence";
    constexpr char kIcons[] = "/var/cache/pkglist.tmp/icon/INST";
    MakeFolder(kIcons + std::string("/demo"));
    MakeFolder(kIcons + std::string("/other"));
    for (const char* event : {kEventRegistered, kEventUnregistered}) {
        EXPECT_EQ(List(kIcons).size(), 2U);
        WriteFile(kView, "{}");
        Emit(event, R"({"package": "demo"})");
        EXPECT_FALSE(Exists(kView)) << event;
    }
    EXPECT_EQ(List(kIcons), Strings{"other"});
}

TEST(Listeners, RelayAHostsProgress)
{
    Emit(kEventProgressChanged, R"({"job": "job", "total": 0})");
    Emit(kEventProgressChanged, R"({"job": "job", "total": 5, "current": 2})");
    Emit(kEventProgressChanged, R"({"job": "job", "total": 5, "current": 5})");
    EXPECT_EQ(
        WebEvents("package_progress_changed"),
        (std::vector{J(R"({"job": "job", "status": "running", "total": 5, "current": 2, "data": null})"),
                     J(R"({"job": "job", "status": "finished", "total": 5, "current": 5, "data": null})")}));
}

TEST(Listeners, TheFirstBootTurnsTheUpdateNoticeOn)
{
    Emit(kEventBootup, "null");
    EXPECT_EQ(Shell("grep upgrade_pkg_qvx /etc/quorinfo.conf"), R"(upgrade_pkg_qvx_notification="yes")");
}

TEST(Listeners, SurviveDataOfAnyShape)
{
    ASSERT_TRUE(EnableTrace());
    for (const char* data :
         {"null", "[1]", R"("text")", R"({"finished": "yes", "total": -1, "job": "job"})",
          R"({"finished": false, "package": [], "action": {}, "job": {}, "current": []})",
          R"({"finished": true, "package": {}, "action": [], "language": 1, "success": ""})"}) {
        for (const char* event : {kEventInstall, kEventUninstall, kEventStart, kEventStop, kEventRegistered,
                                  kEventUnregistered, kEventProgressChanged, kEventShareMount}) {
            EXPECT_NO_THROW(Emit(event, data)) << event << ' ' << data;
        }
    }
}

} // namespace
} // namespace test
