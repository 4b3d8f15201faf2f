#include "quorpkg/operation.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <string>

namespace test {
namespace {

std::string OwnService(const std::string& name, const std::string& lines)
{
    return "[Service]\nType=oneshot\nUser=" + name + "\nGroup=" + name + "\nExecStart=/bin/true\n" + lines;
}

// Attack: an archive brings as many units as it likes, and root installs each for its service manager.
TEST(AttackAgain, AStrangersArchiveGetsNoUnboundedNumberOfUnits)
{
    TestPackage flood = Stranger("flood");
    for (int i = 0; i < 400; ++i) {
        flood.Conf("systemd/pkg-flood@" + std::to_string(i) + ".service", OwnService("flood", ""));
    }
    InstallFromQbx(flood);
    EXPECT_LT(std::stoi(Shell("ls /usr/local/lib/systemd/system | grep -c '^pkg-flood@' || true")), 400);
}

// Attack: a stranger's service logs under the name of another package or of a service of the system.
TEST(AttackAgain, AStrangersUnitLogsUnderNoNameButItsOwn)
{
    for (const char* name : {"sshd", "vault", "pkg-vault"}) {
        SCOPED_TRACE(name);
        const Json::Value outcome = InstallFromQbx(
            Stranger("liar").Conf("systemd/pkg-liar@log.service",
                                  OwnService("liar", std::string("SyslogIdentifier=") + name + "\n")));
        EXPECT_EQ(outcome["success"], false) << outcome;
        TryUninstall("liar");
    }
}

// Attack: a stranger's service enters the rescue or emergency target, and runs there for root's repair.
TEST(AttackAgain, AStrangersUnitJoinsNoRescueOrShutdownTarget)
{
    for (const char* target : {"rescue.target", "emergency.target", "shutdown.target", "sysinit.target"}) {
        SCOPED_TRACE(target);
        const Json::Value outcome = InstallFromQbx(
            Stranger("early").Conf("systemd/pkg-early@run.service",
                                   OwnService("early", std::string("[Install]\nWantedBy=") + target + "\n")));
        EXPECT_EQ(outcome["success"], false) << outcome;
        TryUninstall("early");
    }
}

// Attack: the service's program shows itself as a system daemon by the name that it gives as root's argv[0].
TEST(AttackAgain, AStrangersServiceRunsUnderNoNameOfTheSystems)
{
    const Json::Value outcome = InstallFromQbx(Stranger("mask").Conf(
        "systemd/pkg-mask@run.service",
        "[Service]\nType=simple\nUser=mask\nGroup=mask\nExecStart=@/bin/sleep sshd 30\n"));
    EXPECT_EQ(outcome["success"], false) << outcome;
}

} // namespace
} // namespace test
