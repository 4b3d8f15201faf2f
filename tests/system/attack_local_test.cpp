#include "quorpkg/operation.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace test {
namespace {

std::string OwnService(const std::string& name, const std::string& lines)
{
    return "[Service]\nUser=" + name + "\nGroup=" + name + "\n" + lines;
}

// Attack: a service that joins a target of the system's boot makes it wait for an hour-long start there, or
// closes a cycle with basic.target that systemd breaks by dropping that target's start. It joins the
// packages' own target only.
TEST(AttackLocal, AStrangersServiceJoinsNoTargetOfTheSystemsBoot)
{
    const std::string longRun = "Type=oneshot\nTimeoutStartSec=3600\nExecStart=/bin/sleep 3000\n";
    for (const char* target :
         {"multi-user.target", "default.target", "sockets.target", "paths.target", "rescue.target"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(InstallFromQbx(Stranger("slow").Conf(
                      "systemd/pkg-slow.service",
                      OwnService("slow", longRun + "[Install]\nWantedBy=" + target + "\n")))["success"],
                  false);
    }
    ASSERT_EQ(
        InstallFromQbx(Stranger("slow").Conf(
            "systemd/pkg-slow.service",
            OwnService("slow",
                       longRun + "[Install]\nWantedBy=quor-low-priority-packages.target\n")))["success"],
        true);
    Shell("systemctl daemon-reload && systemctl enable pkg-slow.service");
    EXPECT_EQ(UnitProperty("multi-user.target", "After").find("pkg-slow.service"), std::string::npos);
    const Outcome verified = TryShell("systemd-analyze verify basic.target 2>&1");
    EXPECT_EQ(verified.output.find("cycle"), std::string::npos) << verified.output;
}

// Attack: a Description= with terminal control sequences reaches what systemctl shows root.
TEST(AttackLocal, AStrangersDescriptionShowsTheAdministratorNoControlSequence)
{
    const Json::Value outcome = InstallFromQbx(Stranger("painter").Conf(
        "systemd/pkg-painter.service",
        "[Unit]\nDescription=\x1b[2J\x1b[1;1HOpenSSH server daemon\x1b]0;root\x07\n" +
            OwnService("painter", "Type=oneshot\nExecStart=/bin/true\n")));
    Shell("systemctl daemon-reload");
    for (const char* shows : {"systemctl show -p Description --value", "systemctl status --no-pager"}) {
        SCOPED_TRACE(shows);
        const std::string shown = TryShell(std::string(shows) + " pkg-painter.service").output;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << outcome;
    }
}

} // namespace
} // namespace test
