/*
 * Runs the video-driver worker against the system's real group database and checks that a release
 * removes a package user only where that package's own acquire had added it.
 */
#include "quorpkg/privilege.h"
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

std::string Members()
{
    return Shell("getent group videodriver | cut -d: -f4");
}

TEST(VideoDriver, AddsThePackageUserToTheGroupAndTakesBackOnlyWhatItAdded)
{
    ResourceDriver driver(TestPackage("demo"), "video-driver");
    ResourceDriver asRoot(TestPackage("plain").Without("conf/privilege"), "video-driver");
    ResourceDriver admitted(TestPackage("admitted"), "video-driver");
    ASSERT_TRUE(QUORPackageTool::Privilege::AddUserToGroup("admitted", "videodriver"))
        << "the administrator's";
    EXPECT_TRUE(driver.Acquire(TIMING_POSTINST));
    // A second acquire finds demo in the group already; the list below still shows it once, and
    // the release still removes it.
    EXPECT_TRUE(driver.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(asRoot.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(admitted.Acquire(TIMING_POSTINST));
    EXPECT_EQ(Members(), "admitted,demo");

    for (ResourceDriver* released : {&driver, &asRoot, &admitted}) {
        EXPECT_TRUE(released->Release(TIMING_POSTUNINST));
    }
    EXPECT_EQ(Members(), "admitted");

    // With its line gone from /etc/group the group does not exist, so the acquire has to fail.
    Shell("sed -i /^videodriver:/d /etc/group");
    EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
}

} // namespace
} // namespace test
