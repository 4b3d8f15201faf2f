/*
 * Checks how the state and log of a package are obtained from its control script, and when that
 * script must not run. Whether and as whom the script ran shows in what it leaves: a file, an exit
 * code or the printed user name. Most calls reuse one manager, so the result code read after a
 * call can be that of an earlier one unless the call sets it.
 */
#include "quorpkg/package_manager.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

TEST(PackageStatus, IsASystemErrorWhenTheUnitCannotBeRead)
{
    TestPackage("app").Place();
    PackageManager manager;
    // A value that the call would not produce by chance shows that the output is left alone on
    // failure.
    int rough = -1;
    EXPECT_EQ(manager.getPkgStatus("app"), 259);
    EXPECT_FALSE(manager.getPkgRoughStatus("app", rough));
    EXPECT_EQ(rough, -1);
}

TEST(PackageStatus, RunsNoScriptFromOutsideTheRegistry)
{
    const std::string root =
        TestPackage("x").Without("conf/privilege").Script("start-stop-status", "touch /ran").Place();
    // Moves a complete package out of /var/packages, so that the name below leads to a real folder
    // with a runnable script.
    Shell("mv " + root + " /tmp/x");
    const std::string name = "../../tmp/x";
    PackageInfo info;
    // The record loads by path, so the refusals that follow come from the name and not from a
    // damaged package.
    ASSERT_TRUE(PackageManager::getPackageInfoByPath("/tmp/x", info, nullptr));

    PackageManager manager;
    // Starts as true so that the call has to write false itself.
    bool running = true;
    int exitCode = 0;
    EXPECT_EQ(manager.getPkgStatus(name), 255);
    EXPECT_FALSE(manager.getServiceStatus(name, running, true, true, {{name, info}}));
    EXPECT_FALSE(running);
    EXPECT_FALSE(manager.GetPackageStatus(name, exitCode));
    EXPECT_EQ(manager.getPackageLog(name), "");
    EXPECT_FALSE(manager.IsPackageServiceActive(name));
    EXPECT_EQ(manager.getResult(), 255);
    EXPECT_FALSE(Exists("/ran"));
}

TEST(PackageStatus, AsksTheControlScriptAsThePackagesUser)
{
    Shell("useradd app");
    // For a status request the script exits 3 only as user app and 9 as anyone else. For log it
    // prints the user and port with two newlines, of which one is kept.
    TestPackage("app")
        .Info("adminport", "8123")
        .Script("start-stop-status", R"sh([ "$1" = log ] || { [ "$(id -un)" = app ] && exit 3; exit 9; }
                                        printf '%s %s\n\n' "$(id -un)" "$QUORPKG_PKGPORT")sh")
        .Place();
    PackageManager manager;
    int exitCode = 0;
    EXPECT_TRUE(manager.GetPackageStatus("app", exitCode));
    EXPECT_EQ(exitCode, 3);
    EXPECT_EQ(manager.getPackageLog("app"), "app 8123\n");

    // Output of a failing script is dropped, even the part already printed, and the result is 263.
    // With the extra argument true the same failure leaves the result at 0.
    WriteScript("/var/packages/app/scripts/start-stop-status", "echo partial; exit 1");
    EXPECT_EQ(manager.getPackageLog("app"), "");
    EXPECT_EQ(manager.getResult(), 263);
    EXPECT_EQ(manager.getPackageLog("app", true), "");
    EXPECT_EQ(manager.getResult(), 0);

    // While this marker exists the status call fails, although the script is still in place.
    WriteFile("/var/packages/app/installing", "");
    EXPECT_FALSE(manager.GetPackageStatus("app", exitCode));
}

} // namespace
} // namespace test
