#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// When systemd last read all unit files again.
std::string LastReload()
{
    return Shell("systemctl show --value --property=UnitsLoadTimestampMonotonic");
}

TestPackage Demo(const std::string& version, const std::string& timeout)
{
    return Controlled("demo")
        .Info("version", version)
        .Conf("systemd/override/pkg-service", "[Service]\nTimeoutStartSec=" + timeout + "\n");
}

// systemd reads a unit that it has not loaded when it is first asked for it, so a fresh package needs no
// reload; and at a boot, which the restart of systemd and the start of the packages' target stand for here,
// systemd reads its units afresh.
TEST(Reload, AFreshPackageStartsWithoutOneAndAgainAtTheNextBoot)
{
    const std::string before = LastReload();
    Install(Demo("1.0-1", "90"));
    EXPECT_TRUE(IsPackageActive("demo"));
    EXPECT_EQ(UnitProperty("pkgctl-demo.service", "TimeoutStartUSec"), "1min 30s");
    EXPECT_EQ(LastReload(), before);

    Shell("systemctl stop pkgctl-demo.service quor-packages.target quor-high-priority-packages.target "
          "quor-low-priority-packages.target && systemctl daemon-reexec");
    ASSERT_FALSE(IsPackageActive("demo"));
    Shell("systemctl start quor-packages.target");
    EXPECT_TRUE(WaitUntil([] { return IsPackageActive("demo"); }));
}

// Once systemd has loaded a unit that another one wants, it keeps what it read until it reloads, also while
// the unit is stopped: an upgrade that changes the unit has it reload, so that the new version runs with its
// own settings. One whose unit systemd has let go of needs none.
TEST(Reload, AnUpgradeWhoseUnitChangedRunsWithTheChange)
{
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "let go");
        Install(Demo("1.0-1", "90"));
        if (held) {
            WriteFile("/etc/systemd/system/holder.service",
                      "[Unit]\nWants=pkgctl-demo.service\n[Service]\n"
                      "Type=oneshot\nRemainAfterExit=yes\nExecStart=/bin/true\n");
            Shell("systemctl daemon-reload && systemctl start holder.service");
        }
        ASSERT_EQ(UnitProperty("pkgctl-demo.service", "TimeoutStartUSec"), "1min 30s");
        const std::string before = LastReload();

        Install(Demo("2.0-1", "120"));
        EXPECT_TRUE(IsPackageActive("demo"));
        EXPECT_EQ(UnitProperty("pkgctl-demo.service", "TimeoutStartUSec"), "2min");
        EXPECT_EQ(UnitProperty("pkgctl-demo.service", "NeedDaemonReload"), "no");
        EXPECT_EQ(LastReload() != before, held);
        EXPECT_EQ(TryUninstall("demo")["success"], true);
    }
}

} // namespace
} // namespace test
