#include "quorpkg/arch.h"
#include "quorpkg/package_info.h"
#include "support/package.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

void BeMachine(const std::string& unique)
{
    WriteFile("/etc.defaults/quorinfo.conf", "unique=" + unique + "\n");
}

TEST(Platform, AdmitsAPackageByNameFamilyAndModel)
{
    const struct {
        const char* machine;
        std::map<std::string, std::string> keys;
        bool admitted;
    } cases[] = {
        {"q_broadwell_1", {{"arch", "x86_64"}}, true},
        {"q_alpine_1", {{"arch", "x86_64"}}, false},
        {"q_armada370_1", {{"arch", "armv7 nonsense"}}, false},
        {"q_armada370_1_b", {{"arch", "armv7 armada370"}}, true},
        {"q_x64_1", {{"arch", "x86"}}, true},
        {"q_alpine_1", {{"arch", "noarch x86_64"}}, false},
        {"q_broadwell_1", {{"arch", "x86_64"}, {"exclude_arch", "broadwell"}}, false},
        {"q_denverton_1", {{"arch", "x86_64"}, {"exclude_arch", "broadwell"}}, true},
        {"q_future_1", {{"arch", "noarch"}}, true},
        {"q_future_1", {{"arch", "future"}}, true},
        {"q_future_1", {{"arch", "x86_64 nonsense"}}, false},
        {"q_broadwell", {{"arch", "noarch"}}, false},
        {"q_x64_1", {{"model", "q_x64_2 q_x64_1"}}, true},
        {"q_x64_1", {{"model", "q_x64_11"}}, false},
        {"q_x64_1", {{"model", "q_x64_1"}, {"exclude_model", "q_x64_1"}}, false},
    };
    for (const auto& [machine, keys, admitted] : cases) {
        BeMachine(machine);
        TestPackage package("demo");
        for (const auto& [key, value] : keys) {
            package.Info(key, value);
        }
        package.WriteMembers("/tmp/demo");
        PackageInfo info;
        ASSERT_TRUE(PMSLoadPKGInfoFile("/tmp/demo", info, nullptr, InfoMask::kNone));
        EXPECT_EQ(PMSCheckPackageArchModelMatched(info), admitted) << machine << testing::PrintToString(keys);
    }
}

TEST(Platform, IsAdmittedByNeitherAnEmptyListNorWithoutAnIdentity)
{
    EXPECT_TRUE(PMSCheckPackageArchMatched(Strings{"i686"}));
    EXPECT_FALSE(PMSCheckPackageArchMatched(Strings{}));

    WriteFile("/etc.defaults/quorinfo.conf", "");
    EXPECT_EQ(PMSGetSystemArch(), kArchNone);
    EXPECT_FALSE(PMSCheckPackageArchMatched(Strings{"noarch"}));
    EXPECT_FALSE(PMSCheckPackageModelMatched(PackageInfo()));
}

} // namespace
} // namespace test
