#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "quorpkg/operation.h"
#include "quorpkg/start_stop.h"
#include "quorpkg/tool.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace test {
namespace {

// An ordinary local user of the machine, who may write wherever everyone may.
std::string AsLocalUser(const std::string& commands)
{
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '" + commands + "'";
}

// More folders, each inside the last, than this process may hold descriptors.
constexpr rlim_t kDescriptorLimit = 1024;
void PlantNest(const std::string& path)
{
    const rlimit limit{kDescriptorLimit, kDescriptorLimit};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    Shell(AsLocalUser("mkdir " + path + " && cd " + path + " && i=0 && while [ $i -lt " +
                      std::to_string(kDescriptorLimit + 100) + " ]; do mkdir d && cd d && i=$((i+1)); done"));
}

TEST(FixedNames, ANestOfFoldersInTmpStopsNoInstallStartOrStop)
{
    PlantNest("/tmp/quorpkg");
    PlantNest("/tmp/quorpkgctl.tmp-victim");
    Install(TestPackage("victim"));
    EXPECT_EQ(OwnerOf("/tmp/quorpkg"), "root:root");

    PlantNest("/tmp/quorpkgctl.tmp-victim");
    EXPECT_FALSE(QUORPackageOperation::StopPackages({"victim"}, "stop", "enu", "")->HasError());
    EXPECT_FALSE(IsPackageActive("victim"));
    PlantNest("/tmp/quorpkgctl.tmp-victim");
    EXPECT_FALSE(QUORPackageOperation::StartPackages({"victim"}, "start", "enu", "")->HasError());
    EXPECT_TRUE(IsPackageActive("victim"));
}

TEST(FixedNames, AskingWhetherPackagesAreLockedLeavesNoFiles)
{
    Install(TestPackage("demo"));
    const Strings before = List("/var/cache/quorpkg/lock");
    for (int index = 0; index < 200; ++index) {
        EXPECT_FALSE(QUORPackageTemp::IsPackageLocked("absent" + std::to_string(index)));
    }
    EXPECT_EQ(List("/var/cache/quorpkg/lock"), before);

    const Holder holder([] { return QUORPackageCore::Modules::getPackageLock().LockByName("demo"); });
    EXPECT_TRUE(QUORPackageTemp::IsPackageLocked("demo"));
}

} // namespace
} // namespace test
