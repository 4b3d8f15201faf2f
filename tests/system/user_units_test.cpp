#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

TEST(UserUnits, RunUnderThePackageUsersOwnManagerWhileItIsEnabled)
{
    const std::string unit = "[Service]\nExecStart=/bin/sleep infinity\n";
    ResourceDriver units(TestPackage("demo").Conf("systemd/pkguser-idle.service", unit), "systemd-user-unit");
    ASSERT_TRUE(units.Acquire(TIMING_POSTINST));
    ASSERT_TRUE(units.Acquire(TIMING_ENABLE));

    Shell("XDG_RUNTIME_DIR=/run/user/$(id -u demo) setpriv --reuid demo --regid demo --clear-groups "
          "systemctl --user start pkguser-idle.service");
    EXPECT_TRUE(WaitUntil([] { return TryShell("pgrep -u demo -x sleep").status == 0; }));

    EXPECT_TRUE(units.Release(TIMING_DISABLE));
    EXPECT_TRUE(WaitUntil([] { return TryShell("pgrep -u demo").status == 1; }));
}

} // namespace
} // namespace test
