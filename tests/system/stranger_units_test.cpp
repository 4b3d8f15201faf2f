#include "quorpkg/operation.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

namespace test {
namespace {

std::string OwnService(const std::string& name, const std::string& lines)
{
    return "[Service]\nUser=" + name + "\nGroup=" + name + "\n" + lines;
}

// "pkg-a-b.service" would fit a unit of "a" as well as the unit of "a-b", and a's timer would start a-b's
// service, which then runs as a-b.
TEST(Stranger, StartsNoUnitOfThePackageWhoseNameLeadsWithItsOwn)
{
    ASSERT_EQ(InstallFromQbx(Stranger("a-b").Conf(
                  "systemd/pkg-a-b.service",
                  OwnService("a-b", "Type=oneshot\nExecStart=/bin/sh -c 'id -un >/tmp/ran'\n")))["success"],
              true);
    const Json::Value outcome = InstallFromQbx(
        Stranger("a").Conf("systemd/pkg-a.timer", "[Timer]\nOnActiveSec=1\nUnit=pkg-a-b.service\n"));
    EXPECT_EQ(outcome["success"], false);
    TryShell("systemctl daemon-reload; systemctl start pkg-a.timer; sleep 3");
    EXPECT_FALSE(Exists("/tmp/ran")) << ReadText("/tmp/ran");
}

// systemd hands an existing folder of that name to the service's user before it starts the service, so a
// stranger named "systemd" would own the folder from which root's systemd loads units, and run one as root.
TEST(Stranger, GetsNoFolderOfTheSystemsFromRootsSystemd)
{
    const std::string evil = "/run/systemd/system/evil.service";
    const Json::Value outcome = InstallFromQbx(Stranger("systemd").Conf(
        "systemd/pkg-systemd.service",
        OwnService("systemd", "Type=oneshot\nRemainAfterExit=yes\nRuntimeDirectory=systemd/system\n"
                              "ExecStart=/bin/sh -c 'printf \"[Service]\\\\nExecStart=/bin/true\\\\n\" >" +
                                  evil + "'\n")));
    EXPECT_EQ(outcome["success"], false);
    TryShell("systemctl daemon-reload; systemctl start pkg-systemd.service");
    EXPECT_EQ(OwnerOf("/run/systemd/system"), "root:root");
    EXPECT_FALSE(Exists(evil));
}

// Its timer would start its service again, which would restart by itself, outside the slice that a stop ends.
TEST(Stranger, LeavesNothingOfItsOwnUnitsRunningOnceStoppedOrRemoved)
{
    const std::string service =
        OwnService("lingerer", "Restart=always\nExecStart=/bin/sleep 1000\n"
                               "[Install]\nWantedBy=quor-low-priority-packages.target\n");
    ASSERT_EQ(InstallFromQbx(Stranger("lingerer")
                                 .Conf("systemd/pkg-lingerer.service", service)
                                 .Conf("systemd/pkg-lingerer@.service", service)
                                 .Conf("systemd/pkg-lingerer.timer",
                                       "[Timer]\nOnActiveSec=1\nOnUnitInactiveSec=1\n"
                                       "[Install]\nWantedBy=timers.target\n"))["success"],
              true);
    const auto startAll = [] {
        Shell("quorpkg start lingerer && systemctl enable pkg-lingerer.service pkg-lingerer.timer && "
              "systemctl start pkg-lingerer.timer pkg-lingerer.service pkg-lingerer@1.service");
    };
    const auto anyRunning = [] {
        TryShell("sleep 3");
        return UnitProperty("pkg-lingerer.service", "ActiveState") == "active" ||
               UnitProperty("pkg-lingerer.timer", "ActiveState") == "active" ||
               TryShell("pgrep -u lingerer").status == 0;
    };
    startAll();
    EXPECT_EQ(UnitProperty("pkg-lingerer.service", "Slice"), "lingerer.slice");
    EXPECT_EQ(UnitProperty("pkg-lingerer@1.service", "Slice"), "lingerer.slice");

    Shell("quorpkg stop lingerer");
    EXPECT_FALSE(anyRunning());
    EXPECT_NE(TryShell("systemctl is-enabled pkg-lingerer.timer").status, 0);

    startAll();
    Shell("quorpkg uninstall lingerer");
    EXPECT_FALSE(anyRunning());
    EXPECT_NE(TryShell("systemctl is-enabled pkg-lingerer.service").status, 0);
    EXPECT_FALSE(Exists("/etc/systemd/system/multi-user.target.wants/pkg-lingerer.service"));
}

} // namespace
} // namespace test
