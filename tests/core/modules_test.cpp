#include "quorpkg/modules.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <set>

namespace test {
namespace {

using namespace QUORPackageCore;

// Those that need the most come first, so that most services are built on behalf of another.
std::set<const void*> EveryService()
{
    return {&Modules::getInstalledListService(),
            &Modules::getPackageInstallService(),
            &Modules::getIntentService(),
            &Modules::getInstalledListRepository(),
            &Modules::getServerListService(),
            &Modules::getServerListRepository(),
            &Modules::getServerListFilter(),
            &Modules::getHttpClient(),
            &Modules::getPackageUninstallService(),
            &Modules::getPackageStartStopService(),
            &Modules::getPackageQbxService(),
            &Modules::getPackageInstalledService(),
            &Modules::getPackageInstalledRepository(),
            &Modules::getPackageInfoService(),
            &Modules::getPackageLockService(),
            &Modules::getPackageSettingService(),
            &Modules::getIntentRepository(),
            &Modules::getGlobalLock(),
            &Modules::getPackageLock(),
            &Modules::getPackageEventService(),
            &Modules::getConfigurationService(),
            &Modules::getProgressService(),
            &Modules::getPackageOperationQueueService(),
            &Modules::getPackageFeasibilityService()};
}

TEST(Modules, BuildEachServiceOnceAndWriteNoFileForIt)
{
    const std::set<const void*> services = EveryService();
    EXPECT_EQ(services.size(), 24U);
    EXPECT_EQ(EveryService(), services);
    EXPECT_FALSE(Exists("/var/cache/quorpkg") || Exists("/run/quorpkg") || Exists("/tmp/QVXTaskMgr"));
}

} // namespace
} // namespace test
