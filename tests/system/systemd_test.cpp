#include "quorpkg/package_manager.h"
#include "quorpkg/services.h"
#include "support/processes.h"
#include "support/units.h"

#include <quor/process_runner.h>
#include <quor/systemd.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace test {
namespace {

using namespace QUORPackageTool;
using States = std::map<std::string, std::string>;

TEST(Systemd, RunsJobsAndReportsStates)
{
    WriteService("flaky", "ExecStart=/bin/test -e /run/ready\nExecReload=/bin/touch /run/reloaded");

    // More often than systemd's own limit on starts allows.
    for (int attempt = 0; attempt < 7; ++attempt) {
        EXPECT_FALSE(QUORSystemdStart("flaky"));
    }
    EXPECT_EQ(QUORSystemdActiveStatusGet("flaky.service"), kUnitFailed);
    EXPECT_FALSE(QUORSystemdReload("flaky"));

    WriteFile("/run/ready", "");
    EXPECT_TRUE(QUORSystemdStart("flaky"));
    EXPECT_EQ(QUORSystemdActiveStatusGet("flaky"), kUnitActive);
    EXPECT_TRUE(QUORSystemdReload("flaky"));
    EXPECT_TRUE(Exists("/run/reloaded"));
    EXPECT_TRUE(QUORSystemdRestart("flaky"));
    EXPECT_TRUE(QUORSystemdStop("flaky"));
    EXPECT_EQ(QUORSystemdActiveStatusGet("flaky"), kUnitInactive);

    WriteService("flaky", "ExecStart=/bin/false");
    EXPECT_TRUE(QUORSystemdDaemonReload());
    EXPECT_FALSE(QUORSystemdStart("flaky"));
}

TEST(Systemd, TellsAnAbsentUnitFromAnInvalidName)
{
    EXPECT_EQ(QUORSystemdActiveStatusGet("absent"), kUnitInactive);
    EXPECT_EQ(QUORSystemdEnableStatusGet("absent"), kUnitDisabled);
    EXPECT_FALSE(QUORSystemdStart("absent"));
    EXPECT_FALSE(QUORSystemdEnable("absent"));
    EXPECT_TRUE(QUORSystemdStop("absent"));
    EXPECT_TRUE(QUORSystemdKillSlice("absent.slice"));

    for (const std::string& name : Strings{"", "a b", "/etc/x.service", "*", "@x", std::string(250, 'x')}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(QUORSystemdActiveStatusGet(name), kUnitUnreadable);
        EXPECT_EQ(QUORSystemdEnableStatusGet(name), kUnitEnableUnreadable);
        EXPECT_FALSE(QUORSystemdStop(name));
    }
}

TEST(Systemd, ASeriesOfQueriesSeesChangesAndOutlivesItsConnection)
{
    WriteService("idle", "ExecStart=/bin/true");
    const QUORSystemdStatusSeries series;
    EXPECT_EQ(QUORSystemdActiveStatusGet("idle"), kUnitInactive);
    ASSERT_TRUE(QUORSystemdStart("idle"));
    EXPECT_EQ(QUORSystemdActiveStatusGet("idle"), kUnitActive);

    Shell("systemctl daemon-reexec");
    ASSERT_TRUE(WaitUntil([] { return TryShell("systemctl is-active idle").status == 0; }));
    EXPECT_EQ(QUORSystemdActiveStatusGet("idle"), kUnitActive);
}

// A package's program begins with the limits that systemd gives a service, whatever the caller's are; the
// manager has a default for some, and tells its own for the rest.
TEST(Systemd, APackagesProgramGetsTheLimitsOfAService)
{
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlimit fewFiles{64, files.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &fewFiles), 0);
    QUORUtils::ProcessRunner runner("/bin/cat", {"cat", "/proc/self/limits"});
    runner.dropInheritedEnv();
    const int status = runner.run(QUORUtils::ProcessRunner::Output::kCapture);
    setrlimit(RLIMIT_NOFILE, &files);

    EXPECT_EQ(status, 0);
    WriteService("limits", "Type=oneshot\nExecStart=/bin/sh -c 'cat /proc/self/limits >/run/limits'");
    ASSERT_TRUE(QUORSystemdStart("limits"));
    EXPECT_EQ(runner.getCapturedOutput(), ReadText("/run/limits"));
}

TEST(GeneratedUnits, LoadWithoutComplaint)
{
    PlaceWithUnits(TestPackage("base").Info("install_type", "system"));
    PlaceWithUnits(TestPackage("foo-bar")
                       .Info("displayname", "100% \"Foo\"\r[Service]\rExecStartPre=/evil\\")
                       .Info("install_dep_packages", "base")
                       .Info("start_dep_services", "network.target quor-share.target multi-user.target")
                       .Conf("systemd/override/pkg-service", "[Service]\nTimeoutStartSec=90\n"));
    ASSERT_TRUE(QUORSystemdEnable("pkgctl-base"));
    ASSERT_TRUE(QUORSystemdEnable("pkgctl-foo-bar"));
    ASSERT_TRUE(QUORSystemdDaemonReload());

    const Outcome verdict = TryShell("systemd-analyze verify --man=no pkgctl-foo-bar.service foo_bar.slice "
                                     "pkgctl-base.service pkg-failure@foo-bar.service quor-packages.target");
    EXPECT_EQ(verdict.status, 0);
    EXPECT_EQ(verdict.output + verdict.errors, "");
    EXPECT_EQ(UnitProperty("pkgctl-foo-bar.service", "LoadState"), "loaded");
    EXPECT_EQ(UnitProperty("pkgctl-foo-bar.service", "ExecStartPre"), "");
    EXPECT_EQ(UnitProperty("pkgctl-foo-bar.service", "TimeoutStartUSec"), "1min 30s");
    EXPECT_EQ(UnitProperty("foo_bar.slice", "Description"), "foo-bar's slice");
}

TEST(SystemServices, AreReportedUntilTheyRun)
{
    WriteService("sshd");
    WriteService("crond", "ExecStart=/bin/false");
    WriteService("avahi", "ExecStart=/bin/sleep infinity");
    WriteService("atalk");
    Shell("systemctl start sshd && systemctl start --no-block avahi && ! systemctl start crond");
    const std::set<std::string> services = {"atalk.service", "avahi.service", "crond.service", "ssh-shell",
                                            "sshd.service"};

    EXPECT_EQ(PackageManager::GetUnstartedSystemServiceStates(services),
              (States{{"atalk.service", "inactive"},
                      {"avahi.service", "activating"},
                      {"crond.service", "error"},
                      {"sshd.service", "inactive"}}));
    EXPECT_EQ(PackageManager::checkServiceStarted(0x10200U), 0x201U);

    WriteFile("/usr/quor/etc/ssh/registered/shell", "");
    Shell("systemctl start atalk");
    EXPECT_EQ(PackageManager::checkServiceStarted(0x10201U), 0U);
}

TEST(SystemServices, AreAllReloadedButTheFirewallOnlyWhenNoneFailed)
{
    for (const std::string name : {"crond", "nginx", "quor-firewall"}) {
        WriteService(name, "ExecReload=/bin/mkdir /run/reloaded-" + name);
    }
    Shell("systemctl daemon-reload && systemctl start crond nginx quor-firewall");
    PackageManager manager;

    EXPECT_FALSE(manager.RestartServices(kTypeNone, kRestartWebServer));
    EXPECT_TRUE(manager.RestartServices(kTypeStart, 1ULL << 32));
    EXPECT_FALSE(Exists("/run/reloaded-nginx"));

    EXPECT_FALSE(manager.RestartServicesAction(0xFF));
    EXPECT_EQ(manager.getResult(), 271);
    EXPECT_EQ(manager.getJsonParam("services"), J(R"(["nfs", "applenetwork", "mdns"])"));
    EXPECT_TRUE(Exists("/run/reloaded-nginx"));
    EXPECT_TRUE(WaitUntil([] { return Exists("/run/reloaded-crond"); }));
    EXPECT_FALSE(Exists("/run/reloaded-quor-firewall"));

    // Each reload works only once.
    EXPECT_TRUE(manager.RestartServicesAction(kRestartFirewall));
    for (const auto& [mask, failed] : {std::pair{0x40U, R"(["firewall"])"}, {0x41U, R"(["nginx"])"}}) {
        PackageManager fresh;
        EXPECT_FALSE(fresh.RestartServicesAction(mask));
        EXPECT_EQ(fresh.getJsonParam("services"), J(failed));
    }
}

} // namespace
} // namespace test
