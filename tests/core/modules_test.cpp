#include "quorpkg/installed.h"
#include "quorpkg/modules.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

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
    EXPECT_FALSE(Exists("/var/cache/quorpkg") || Exists("/run/quorpkg") || Exists("/run/QVXTaskMgr"));
}

// The getters defined in the header are compiled into this program as well as into the library.
TEST(Modules, ShareTheInstancesOfTheGettersThatTheirUsersCompileIn)
{
    // A view that only the memory of this one repository holds.
    const std::string existenceFile = "/var/cache/quorpkg/installed/existence";
    auto& repository =
        dynamic_cast<PackageInstalledRepositoryImpl&>(Modules::getPackageInstalledRepository());
    Json::Value existence = J(R"({"remembered": 1})");
    ASSERT_TRUE(repository.PutIntoCache(existenceFile, existence));
    ASSERT_EQ(unlink(existenceFile.c_str()), 0);

    // The library builds the installed service over the repository with its own copy of the getter.
    EXPECT_TRUE(Modules::getPackageInstalledService().IsInstalled("remembered"));
}

} // namespace
} // namespace test
