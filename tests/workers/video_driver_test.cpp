#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

TEST(VideoDriver, AddsThePackageUserToTheGroupForGood)
{
    ResourceDriver driver(TestPackage("demo"), "video-driver");
    ResourceDriver asRoot(TestPackage("plain").Without("conf/privilege"), "video-driver");
    EXPECT_TRUE(driver.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(driver.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(asRoot.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
    EXPECT_EQ(Shell("getent group videodriver | cut -d: -f4"), "demo");

    Shell("sed -i /^videodriver:/d /etc/group");
    EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
}

} // namespace
} // namespace test
