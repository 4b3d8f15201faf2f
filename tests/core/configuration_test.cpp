#include "core/system_files.h"
#include "quorpkg/configuration.h"
#include "quorpkg/modules.h"
#include "support/files.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;

TEST(Configuration, ReadsEachValueFromItsOwnFileAtEveryCall)
{
    ConfigurationService& configuration = Modules::getConfigurationService();
    const auto values = [&] {
        return Strings{configuration.GetQVXMajor(),      configuration.GetQVXMinor(),
                       configuration.GetQVXMicro(),      configuration.GetQVXNano(),
                       configuration.GetQVXBuild(),      configuration.GetProductVersion(),
                       configuration.GetTimezone(),      configuration.GetPackageChannel(),
                       configuration.GetPaymentBaseUrl()};
    };
    WriteFile(kVersionFile,
              "major=1\nminor=2\nmicro=3\nsmallfixnumber=4\nbuildnumber=5\nproductversion=no\n");
    WriteFile(kSystemConf, "productversion=1.2\ntimezone=Oslo\npackage_update_channel=beta\n"
                           "smallfixnumber=no\npkgupdate_server=no\n");
    WriteFile(kDefaultSystemConf, "pkgupdate_server=https://store.test\ntimezone=no\n");
    EXPECT_EQ(values(), (Strings{"1", "2", "3", "4", "5", "1.2", "Oslo", "beta", "https://store.test"}));

    WriteFile(kVersionFile, "major=\"\"\n");
    WriteFile(kDefaultSystemConf, "");
    unlink(kSystemConf);
    EXPECT_EQ(values(), (Strings{"0", "0", "0", "0", "0", "", "", "", ""}));
}

TEST(Configuration, TheArchitectureIsTheMiddleOfExactlyThreeFields)
{
    for (const auto& [unique, arch] : std::map<std::string, std::string>{{"abc_armv7_x1", "armv7"},
                                                                         {"_armv7_", "armv7"},
                                                                         {"abc_armv7", ""},
                                                                         {"a_b_c_d", ""},
                                                                         {"a__b", ""}}) {
        WriteFile(kSystemConf, "unique=" + unique);
        EXPECT_EQ(Modules::getConfigurationService().GetSystemArch(), arch) << unique;
    }
}

TEST(Settings, TrustLevelAndSwitches)
{
    PackageSettingService& settings = Modules::getPackageSettingService();
    for (const auto& [text, level] :
         std::map<std::string, int>{{"2", 2}, {"1x", 1}, {"3", 0}, {"-1", 0}, {"", 0}, {"4294967297", 0}}) {
        WriteFile(kSystemConf, "pkg_source_trust_level=" + text);
        EXPECT_EQ(settings.GetPackageTrustLevel(), level) << text;
    }

    WriteFile(kSystemConf, "enable_pkg_autoupdate_all=yes\npkg_autoupdate_all=no\n");
    EXPECT_TRUE(settings.IsEnableAutoUpdate());
    EXPECT_FALSE(settings.IsAutoUpdateAll());
    WriteFile(kSystemConf, "pkg_autoupdate_all=yes\n");
    EXPECT_FALSE(settings.IsEnableAutoUpdate());
    EXPECT_TRUE(settings.IsAutoUpdateAll());
}

TEST(Settings, TheAutomaticUpgradeListAddsItsNames)
{
    PackageSettingService& settings = Modules::getPackageSettingService();
    std::set<std::string> names{"earlier"};
    EXPECT_TRUE(settings.GetAutoUpdatePackageNames(names)) << "no list is an empty list";
    for (const char* damaged : {R"({"a": "b"})", R"(["a")"}) {
        WriteFile(kAutoUpdatePackagesFile, damaged);
        EXPECT_FALSE(settings.GetAutoUpdatePackageNames(names));
    }
    WriteFile(kAutoUpdatePackagesFile, R"(["one", 2, "three"])");
    EXPECT_TRUE(settings.GetAutoUpdatePackageNames(names));
    EXPECT_EQ(names, (std::set<std::string>{"earlier", "one", "three"}));
}

} // namespace
} // namespace test
