#include "quorpkg/package_manager.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

TEST(AppArmorProfiles, AreReloadedForThePackagesThatHaveOne)
{
    const std::string root =
        TestPackage("web")
            .Info("support_aaprofile", "yes")
            .Payload("apparmor/httpd/pkg_web.inc", "/VolumePrefix/a r, /VolumePrefix/b r,")
            .Place();
    Shell("useradd web");
    TestPackage("plain").Place();
    PackageManager manager;
    std::vector<PackageInfo> packages;
    manager.enumPackageInfo(packages, nullptr, InfoMask::kAll);

    EXPECT_EQ(manager.ReloadPackageListAppArmor(packages, true, false), 0);
    PackageInfo plain;
    plain.package = "plain";
    EXPECT_EQ(manager.ReloadPackageListAppArmor({plain}, true, false), 0);
    EXPECT_EQ(manager.ReloadPackageListAppArmor({}, false, true), 0);
    EXPECT_EQ(ToolCalls("apparmor.sh"), (std::vector<Strings>{{"add_packages_profile", "yes", "web"},
                                                              {"remove_packages_profile", "no"}}));
    EXPECT_EQ(ReadText(root + "/target/apparmor/httpd/pkg_web.inc"), "/volume1/a r, /volume1/b r,");

    ScriptTool("apparmor.sh", "exit 1");
    EXPECT_EQ(manager.ReloadPackageListAppArmor(packages, true, false), -1);
}

TEST(AppArmorProfiles, AreFilledInOnlyInsideThePackage)
{
    const std::string include =
        TestPackage("web").Info("support_aaprofile", "yes").Place() + "/target/apparmor/httpd/pkg_web.inc";
    Shell("useradd web");
    // The package's account links its profile to root's own file.
    WriteFile("/etc/secret", "/VolumePrefix/ key", 0600);
    MakeFolder(include.substr(0, include.rfind('/')));
    Shell("ln -s /etc/secret " + include);
    PackageManager manager;
    std::vector<PackageInfo> packages;
    manager.enumPackageInfo(packages, nullptr, InfoMask::kAll);

    manager.ReloadPackageListAppArmor(packages, true, false);
    EXPECT_EQ(ReadText("/etc/secret"), "/VolumePrefix/ key");
    EXPECT_EQ(TryShell("readlink " + include).output, "/etc/secret");
}

} // namespace
} // namespace test
