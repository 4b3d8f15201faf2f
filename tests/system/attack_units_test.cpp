#include "quorpkg/operation.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace test {
namespace {

std::string OwnService(const std::string& user, const std::string& group, const std::string& lines)
{
    return "[Service]\nUser=" + user + "\nGroup=" + group + "\n" + lines;
}

std::string OwnService(const std::string& name, const std::string& lines)
{
    return OwnService(name, name, lines);
}

// The main process of a notify service, which asks systemd for more time every second and ignores SIGTERM.
constexpr char kExtender[] = R"(use Socket;
$SIG{TERM} = 'IGNORE';
my $path = $ENV{NOTIFY_SOCKET};
$path =~ s/^@/\0/;
socket(my $socket, AF_UNIX, SOCK_DGRAM, 0) or die;
my $address = pack_sockaddr_un($path);
send($socket, "READY=1", 0, $address) if $ARGV[0] eq 'ready';
while (1) { send($socket, "EXTEND_TIMEOUT_USEC=4000000", 0, $address); sleep 1; }
)";

// Attack: an account named "%u", "%U", "%i" or group "%g" passes the checks; systemd expands it to root.
TEST(AttackUnits, RunsNoServiceAsRootThroughASpecifierInItsAccountsName)
{
    struct Case {
        const char* package;
        const char* privileges;
        const char* user;
        const char* group;
        const char* unit;
        const char* started;
    };
    const Case kCases[] = {
        {"spu", R"(, "username": "%u")", "%u", "spu", "pkg-spu.service", "pkg-spu.service"},
        {"spuid", R"(, "username": "%U")", "%U", "spuid", "pkg-spuid.service", "pkg-spuid.service"},
        {"spi", R"(, "username": "%i")", "%i", "spi", "pkg-spi@.service", "pkg-spi@root.service"},
        {"spg", R"(, "groupname": "%g")", "spg", "%g", "pkg-spg.service", "pkg-spg.service"},
    };
    for (const Case& test : kCases) {
        SCOPED_TRACE(test.package);
        const std::string ran = std::string("/tmp/ran-") + test.package;
        const Json::Value outcome =
            InstallFromQbx(Stranger(test.package, test.privileges)
                               .Conf(std::string("systemd/") + test.unit,
                                     OwnService(test.user, test.group,
                                                "Type=oneshot\nExecStart=/bin/sh -c 'id -u >" + ran +
                                                    "; id -g >>" + ran + "'\n")));
        TryShell(std::string("systemctl daemon-reload; systemctl start ") + test.started);
        const Strings ids = ReadLines(ran);
        EXPECT_EQ(std::ranges::count(ids, "0"), 0) << outcome << UnitProperty(test.started, "User");
    }
}

// Attack: a notify service's main process sends EXTEND_TIMEOUT_USEC each second, so its start job never ends.
TEST(AttackUnits, EndsTheStartOfANotifyServiceWithinItsTimeout)
{
    ASSERT_EQ(
        InstallFromQbx(
            Stranger("extender")
                .Payload("extend.pl", kExtender)
                .Conf("systemd/pkg-extender.service",
                      OwnService(
                          "extender",
                          "Type=notify\nTimeoutStartSec=2\n"
                          "ExecStart=/usr/bin/perl /var/packages/extender/target/extend.pl\n")))["success"],
        true);
    EXPECT_NE(TryShell("systemctl daemon-reload; timeout 25 systemctl start pkg-extender.service").status,
              124);
}

// Attack: the same while it ignores SIGTERM: its stop and removal wait for ever, and it runs on.
TEST(AttackUnits, StopsANotifyServiceThatAsksForMoreTime)
{
    ASSERT_EQ(
        InstallFromQbx(
            Stranger("staller")
                .Payload("extend.pl", kExtender)
                .Conf("systemd/pkg-staller.service",
                      OwnService("staller",
                                 "Type=notify\nTimeoutStopSec=2\n"
                                 "ExecStart=/usr/bin/perl /var/packages/staller/target/extend.pl ready\n")))
            ["success"],
        true);
    Shell("quorpkg start staller; systemctl daemon-reload && systemctl start pkg-staller.service");
    EXPECT_NE(TryShell("timeout 40 quorpkg stop staller").status, 124);
    EXPECT_NE(TryShell("timeout 40 quorpkg uninstall staller").status, 124);
    EXPECT_NE(TryShell("pgrep -u staller").status, 0);
}

// Attack: a Persistent= timer makes systemd keep a stamp file for the package after its removal.
TEST(AttackUnits, LeavesNoStampOfItsTimerOnceRemoved)
{
    ASSERT_EQ(InstallFromQbx(
                  Stranger("stamper")
                      .Conf("systemd/pkg-stamper.service",
                            OwnService("stamper", "Type=oneshot\nExecStart=/bin/true\n"))
                      .Conf("systemd/pkg-stamper.timer",
                            "[Timer]\nOnCalendar=*-*-* *:*:*\nAccuracySec=1s\nPersistent=yes\n"))["success"],
              true);
    Shell("systemctl daemon-reload && systemctl start pkg-stamper.timer && sleep 4");
    const std::string stamp = "/var/lib/systemd/timers/stamp-pkg-stamper.timer";
    ASSERT_TRUE(Exists(stamp));
    Shell("quorpkg uninstall stamper");
    EXPECT_FALSE(Exists(stamp));
}

// Attack: an enabled instance of its template keeps its link in root's configuration after the removal.
TEST(AttackUnits, LeavesNoLinkOfItsUnitsInRootsConfigurationOnceRemoved)
{
    const std::string service = OwnService(
        "linker", "ExecStart=/bin/sleep 1000\n[Install]\nWantedBy=quor-low-priority-packages.target\n");
    ASSERT_EQ(
        InstallFromQbx(Stranger("linker")
                           .Conf("systemd/pkg-linker@.service", service)
                           .Conf("systemd/pkg-linker.service", service + "Also=pkg-linker.timer\n")
                           .Conf("systemd/pkg-linker.timer",
                                 "[Timer]\nOnActiveSec=100\n[Install]\nWantedBy=timers.target\n"))["success"],
        true);
    Shell("systemctl daemon-reload && systemctl enable pkg-linker@1.service pkg-linker.service");
    Shell("quorpkg uninstall linker");
    EXPECT_EQ(TryShell("find /etc/systemd /usr/local/lib/systemd -name 'pkg-linker*'").output, "");
    EXPECT_NE(TryShell("pgrep -u linker").status, 0);
}

// Attack: the package's user manager runs its units in the user's slice, outside the package's.
TEST(AttackUnits, RunsItsUserUnitsInItsSlice)
{
    ASSERT_EQ(InstallFromQbx(Stranger("roamer")
                                 .Conf("resource", R"({"systemd-user-unit": {}})")
                                 .Conf("systemd/pkguser-roam.service",
                                       "[Service]\nExecStart=/bin/sleep 1000\n"))["success"],
              true);
    TryShell("quorpkg start roamer");
    Shell("XDG_RUNTIME_DIR=/run/user/$(id -u roamer) setpriv --reuid roamer --regid roamer --clear-groups "
          "systemctl --user start pkguser-roam.service");
    ASSERT_TRUE(WaitUntil([] { return TryShell("pgrep -u roamer -x sleep").status == 0; }));
    EXPECT_NE(Shell("cat /proc/$(pgrep -u roamer -x sleep)/cgroup").find("/roamer.slice/"),
              std::string::npos);
    Shell("quorpkg stop roamer");
    TryShell("sleep 15");
    EXPECT_NE(TryShell("pgrep -u roamer").status, 0);
}

} // namespace
} // namespace test
