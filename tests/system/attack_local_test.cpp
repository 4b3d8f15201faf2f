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

TestPackage Stranger(const std::string& name)
{
    return TestPackage(name).Conf("privilege", R"({"defaults": {"run-as": "package"}})");
}

Json::Value InstallFromQbx(const TestPackage& package, Signer signer = Signer::kStranger)
{
    const auto batch = QUORPackageOperation::InstallPackagesFromQbx({package.Pack(signer)}, true, "");
    return batch->GetContexts().at(0).GetData();
}

std::string OwnService(const std::string& name, const std::string& lines)
{
    return "[Service]\nUser=" + name + "\nGroup=" + name + "\n" + lines;
}

// Attack: a oneshot service WantedBy=multi-user.target runs for an hour, and the boot waits for it there.
TEST(AttackLocal, DISABLED_AStrangersServiceHoldsNoTargetOfTheBoot)
{
    const std::string longRun = "Type=oneshot\nTimeoutStartSec=3600\nExecStart=/bin/sleep 3000\n";
    for (const char* target : {"multi-user.target", "default.target"}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(InstallFromQbx(Stranger("slow").Conf(
                      "systemd/pkg-slow.service",
                      OwnService("slow", longRun + "[Install]\nWantedBy=" + target + "\n")))["success"],
                  true);
        Shell("systemctl daemon-reload && systemctl enable pkg-slow.service");
        const std::string resolved = Shell(std::string("systemctl show -p Id --value ") + target);
        EXPECT_EQ(UnitProperty(resolved, "After").find("pkg-slow.service"), std::string::npos);
        TryUninstall("slow");
    }
}

// Attack: a service WantedBy=sockets.target or paths.target closes a cycle with basic.target, and systemd
// drops that target's start to break it.
TEST(AttackLocal, DISABLED_AStrangersServiceMakesNoOrderingCycleInTheBoot)
{
    for (const char* target : {"sockets.target", "paths.target"}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(
            InstallFromQbx(Stranger("cycle").Conf(
                "systemd/pkg-cycle.service",
                OwnService("cycle", std::string("Type=oneshot\nExecStart=/bin/true\n[Install]\nWantedBy=") +
                                        target + "\n")))["success"],
            true);
        Shell("systemctl daemon-reload && systemctl enable pkg-cycle.service");
        const Outcome verified = TryShell("systemd-analyze verify basic.target 2>&1");
        EXPECT_EQ(verified.output.find("cycle"), std::string::npos) << verified.output;
        TryUninstall("cycle");
    }
}

// Attack: KillSignal=SIGCONT or a slow ExecStop= with TimeoutStopSec=3600 holds the removal, and its lock,
// for an hour.
TEST(AttackLocal, DISABLED_AStrangersServiceHoldsNoRemovalForLong)
{
    const char* kServices[] = {
        "Type=simple\nTimeoutStopSec=3600\nKillSignal=SIGCONT\nExecStart=/bin/sleep 5000\n",
        "Type=simple\nTimeoutStopSec=3600\nExecStart=/bin/sleep 5000\nExecStop=/bin/sleep 5000\n",
    };
    for (const char* service : kServices) {
        SCOPED_TRACE(service);
        ASSERT_EQ(InstallFromQbx(Stranger("holdout").Conf("systemd/pkg-holdout.service",
                                                          OwnService("holdout", service)))["success"],
                  true);
        Shell("systemctl daemon-reload && systemctl start pkg-holdout.service");
        EXPECT_NE(TryShell("timeout 60 quorpkg uninstall holdout").status, 124);
        TryShell("systemctl kill -s KILL pkg-holdout.service; quorpkg uninstall holdout");
    }
}

// Attack: After= a system service makes that service's stop wait for this one's, an hour long.
TEST(AttackLocal, DISABLED_AStrangersServiceWaitsForNoOtherPackageOrTheSystemAtItsStop)
{
    ASSERT_EQ(InstallFromQbx(Stranger("lastone").Conf(
                  "systemd/pkg-lastone.service",
                  "[Unit]\nAfter=systemd-journald.service sshd.service pkgctl-demo.service\n" +
                      OwnService("lastone", "Type=simple\nExecStart=/bin/sleep 5000\nTimeoutStopSec=3600\n"
                                            "ExecStop=/bin/sleep 3000\n")))["success"],
              true);
    Shell("systemctl daemon-reload && systemctl start pkg-lastone.service");
    const std::string before = UnitProperty("systemd-journald.service", "Before");
    EXPECT_EQ(before.find("pkg-lastone.service"), std::string::npos) << before;
}

// Attack: a Description= with terminal control sequences reaches what systemctl shows root.
TEST(AttackLocal, DISABLED_AStrangersDescriptionShowsTheAdministratorNoControlSequence)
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

// Attack: a Description= of a system service's passes, and root's logs say that service started or failed.
TEST(AttackLocal, DISABLED_AStrangersServiceTakesNoDescriptionOfTheSystems)
{
    const Json::Value outcome = InstallFromQbx(Stranger("mimic").Conf(
        "systemd/pkg-mimic.service", "[Unit]\nDescription=OpenBSD Secure Shell server\n" +
                                         OwnService("mimic", "Type=oneshot\nExecStart=/bin/true\n")));
    EXPECT_EQ(outcome["success"], false) << outcome;
}

} // namespace
} // namespace test
