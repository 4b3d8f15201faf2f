#include "quorpkg/fhs.h"
#include "quorpkg/operation.h"
#include "quorpkg/package_manager.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace test {
namespace {

// systemd applies these with root's privileges before it runs the service as the account: a busy loop of
// a real-time or unlimited service would starve or exhaust every service of the appliance, and a login
// record would be one of root's in the account's words.
TEST(Stranger, BringsNoUnitThatRootGivesMoreThanItsAccountMayTake)
{
    const std::string own = "[Service]\nType=oneshot\nUser=hog\nGroup=hog\n";
    const std::string run = "ExecStart=/bin/sh -c 'chrt -p 0; nice; ionice -p 0; ulimit -Hr >/tmp/ran'\n";
    const char* kSettings[] = {
        "CPUSchedulingPolicy=fifo\nCPUSchedulingPriority=50\n",
        "Nice=-20\n",
        "IOSchedulingClass=realtime\n",
        "OOMScoreAdjust=-1000\n",
        "LimitRTPRIO=99\n",
        "TasksMax=infinity\n",
        // Root's record of who logged in where.
        "UtmpIdentifier=tty9\nUtmpMode=login\nTTYPath=/dev/tty9\n",
    };
    for (const char* setting : kSettings) {
        SCOPED_TRACE(setting);
        const Json::Value outcome =
            InstallFromQbx(Stranger("hog").Conf("systemd/pkg-hog@loop.service", own + setting + run));
        EXPECT_EQ(outcome["success"], false);
        EXPECT_FALSE(Exists("/usr/local/lib/systemd/system/pkg-hog@loop.service"));
        TryShell("systemctl daemon-reload; systemctl start pkg-hog@loop.service");
        EXPECT_FALSE(Exists("/tmp/ran")) << ReadText("/tmp/ran");
        TryShell("rm -f /tmp/ran");
        TryUninstall("hog");
    }
}

// Root publishes the maker's feasibility checks below /usr/local/bin/feasibilitycheck, which no image makes
// in advance. A stranger's link of that name, which its account turns into a folder when it likes, would
// keep every such package of the maker's from installing, or lead root's checks into its folder. Its install
// is refused, and names the link.
TEST(Stranger, LinksNoNameUnderWhichRootPublishesTheMakersChecks)
{
    Shell("rm -rf /usr/local/bin/feasibilitycheck");
    const Json::Value squat =
        InstallFromQbx(Stranger("squat")
                           .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/*"]}})")
                           .Payload("bin/feasibilitycheck", "#!/bin/sh\n", 0755));
    EXPECT_EQ(squat["success"], false);
    EXPECT_NE(squat["error"]["cause"].asString().find("/usr/local/bin/feasibilitycheck: "), std::string::npos)
        << squat;

    const TestPackage checker =
        TestPackage("checker")
            .Conf("privilege", R"({"defaults": {"run-as": "package"},
                                   "tool": [{"relpath": "check", "user": "root", "group": "root",
                                             "permission": "0755"}]})")
            .Conf("resource", R"({"feasibility-config": {"configs": [{"check-type": "poweroff",
                                  "name": "disk", "task": "t", "type": "x", "version": 1,
                                  "plugin-relpath": "check"}]}})")
            .Payload("check", "#!/bin/sh\nexit 0\n", 0755);
    const Json::Value outcome = InstallFromQbx(checker, Signer::kMaker);
    EXPECT_EQ(outcome["success"], true) << outcome;
    EXPECT_EQ(TargetOf("/usr/local/bin/feasibilitycheck"), "");
    EXPECT_TRUE(Exists("/usr/local/bin/feasibilitycheck/poweroff/checker@check"));
    EXPECT_FALSE(Exists("/volume1/@appstore/squat/bin/feasibilitycheck/poweroff/checker@check"));
}

// The profile loader puts the package's include into the web server's profile, and its account writes that
// file: its rules would free the web server, which runs as root's service for every user, of its confinement.
TEST(Stranger, HandsTheProfileLoaderNoIncludeThatItsAccountWrites)
{
    ASSERT_EQ(
        InstallFromQbx(Stranger("web")
                           .Info("support_aaprofile", "yes")
                           .Payload("apparmor/httpd/pkg_web.inc", "/** rwix,\ncapability,\n"))["success"],
        true);
    ASSERT_EQ(OwnerOf("/var/packages/web/target/apparmor/httpd/pkg_web.inc"), "web:web");
    QUORPackageTool::PackageManager manager;
    std::vector<QUORPackageTool::PackageInfo> packages;
    manager.enumPackageInfo(packages, nullptr, QUORPackageTool::InfoMask::kAll);
    manager.ReloadPackageListAppArmor(packages, true, false);
    for (const Strings& call : ToolCalls("apparmor.sh")) {
        EXPECT_EQ(std::ranges::count(call, "web"), 0) << testing::PrintToString(call);
    }
}

// The web server's tree holds links of the system's own, which lead elsewhere than into a package.
TEST(Stranger, TakesNoLinkOfTheSystemsOrTheMakersInTheWebServersTree)
{
    const std::string link = "/usr/quor/quorman/webman/3rdparty/Backup";
    MakeFolder("/usr/quor/webapps/backup");
    MakeLink("/usr/quor/webapps/backup", link);
    const Json::Value outcome = InstallFromQbx(
        Stranger("Backup").Info("qvxuidir", "Backup:ui").Payload("ui/index.html", "the stranger's page"));
    ASSERT_EQ(outcome["success"], true) << outcome;
    EXPECT_EQ(TargetOf(link), "/usr/quor/webapps/backup");

    // Nor does it keep a name from the maker's package that comes later, whose page it would show.
    ASSERT_EQ(
        InstallFromQbx(
            Stranger("Vault").Info("qvxuidir", "Vault:ui").Payload("ui/index.html", "early"))["success"],
        true);
    ASSERT_EQ(
        InstallFromQbx(TestPackage("vault").Info("qvxuidir", "Vault:ui").Payload("ui/index.html", "vault"),
                       Signer::kMaker)["success"],
        true);
    EXPECT_EQ(TargetOf("/usr/quor/quorman/webman/3rdparty/Vault"), "/var/packages/vault/target/ui");
}

// A stranger may break no package of the maker's that is installed, nor keep one out: also none that comes
// after it, which its rules would otherwise leave uninstallable or broken by it.
TEST(Stranger, BreaksNoPackageOfTheMakersThatComesAfterIt)
{
    const struct {
        const char* key;
        const char* maker;
    } kCases[] = {{"install_break_packages", "vault"}, {"install_conflict_packages", "safe"}};
    for (const auto& [key, maker] : kCases) {
        SCOPED_TRACE(key);
        ASSERT_EQ(InstallFromQbx(Stranger(std::string("squat-") + maker).Info(key, maker))["success"], true);
        const Json::Value outcome = InstallFromQbx(TestPackage(maker), Signer::kMaker);
        EXPECT_EQ(outcome["success"], true) << outcome;
        const Outcome start = TryShell(std::string("quorpkg start ") + maker);
        EXPECT_EQ(start.status, 0) << start.output << start.errors;
    }
}

// A share that a stranger made first, open to its own account, would hold the data of the maker's package
// that asks for that name later.
TEST(Stranger, MakesNoShareInWhichTheMakersPackageKeepsItsDataLater)
{
    // A name that is not its own it may not make at all.
    EXPECT_NE(InstallFromQbx(Stranger("squat").Conf(
                  "resource",
                  R"({"data-share": {"shares": [{"name": "vaultdata", "permission": {"rw": ["squat"]}}]}})"))
                  ["success"],
              true);
    const Json::Value outcome = InstallFromQbx(
        TestPackage("vault").Conf(
            "resource",
            R"({"data-share": {"shares": [{"name": "vaultdata", "permission": {"rw": ["vault"]}}]}})"),
        Signer::kMaker);
    const Json::Value share = ReadJson("/var/lib/qvx/shares.json")["vaultdata"];
    if (outcome["success"] == true) {
        EXPECT_EQ(share["read_write"].asString().find("squat"), std::string::npos) << share;
        EXPECT_EQ(share["read_only"].asString().find("squat"), std::string::npos) << share;
    }
}

// The maker's packages name their units as they like, also with the name of a stranger's.
TEST(Stranger, TakesNoUnitNameOfTheMakersPackageThatComesLater)
{
    ASSERT_EQ(InstallFromQbx(Stranger("foo").Conf("systemd/pkg-foo@bar.service",
                                                  "[Service]\nType=oneshot\nUser=foo\nGroup=foo\n"
                                                  "ExecStart=/bin/sh -c 'id -un >/tmp/ran'\n"))["success"],
              true);
    const Json::Value outcome =
        InstallFromQbx(TestPackage("foo-bar").Conf("systemd/pkg-foo@bar.service",
                                                   "[Service]\nType=oneshot\nExecStart=/bin/true\n"),
                       Signer::kMaker);
    EXPECT_EQ(outcome["success"], true) << outcome;
    EXPECT_EQ(ReadText("/usr/local/lib/systemd/system/pkg-foo@bar.service"),
              "[Service]\nType=oneshot\nExecStart=/bin/true\n");
}

// Slice names stand for "-" with "_", so "vault_x" would have the slice of "vault-x", and its stop or removal
// would end the other's processes.
TEST(Stranger, NeitherStopsNorRemovesTheSliceOfAnotherPackage)
{
    const std::string pid = "/var/packages/vault-x/var/pid";
    const TestPackage maker =
        TestPackage("vault-x").Script("start-stop-status", "case $1 in\n"
                                                           "start) sleep 1000 >/dev/null 2>&1 & echo $! >" +
                                                               pid +
                                                               " ;;\n"
                                                               "stop) kill $(cat " +
                                                               pid +
                                                               ") ;;\n"
                                                               "status) kill -0 $(cat " +
                                                               pid +
                                                               ") 2>/dev/null || exit 3 ;;\n"
                                                               "esac\nexit 0");
    ASSERT_EQ(InstallFromQbx(maker, Signer::kMaker)["success"], true);
    Shell("quorpkg start vault-x");
    ASSERT_EQ(TryShell("kill -0 $(cat " + pid + ")").status, 0);
    const std::string slice = ReadText("/usr/local/lib/systemd/system/vault_x.slice");

    // Whoever signed it, the second package of that slice is refused before it changes anything.
    for (const Signer signer : {Signer::kStranger, Signer::kMaker}) {
        const Json::Value outcome = InstallFromQbx(Stranger("vault_x"), signer);
        EXPECT_EQ(outcome["error"]["code"], 284) << outcome;
        EXPECT_FALSE(QUORPackageFHS::IsInstalled("vault_x"));
        EXPECT_NE(TryShell("id vault_x").status, 0);
    }
    TryShell("quorpkg start vault_x; quorpkg stop vault_x");
    EXPECT_EQ(TryShell("kill -0 $(cat " + pid + ")").status, 0);
    TryShell("quorpkg uninstall vault_x");
    EXPECT_EQ(ReadText("/usr/local/lib/systemd/system/vault_x.slice"), slice);
    EXPECT_EQ(TryShell("kill -0 $(cat " + pid + ")").status, 0);
}

// Some of the maker's bundled packages keep their processes over a stop. A stranger that takes one of their
// names must not keep what its scripts left running once it is stopped and removed.
TEST(Stranger, KeepsNothingRunningAfterItsRemovalUnderTheNameOfABundledPackage)
{
    ASSERT_EQ(InstallFromQbx(
                  Stranger("BundledPkg09").Script("postinst", "sleep 1000 >/dev/null 2>&1 &"))["success"],
              true);
    ASSERT_EQ(TryShell("pgrep -u BundledPkg09 sleep").status, 0);
    TryShell("quorpkg uninstall BundledPkg09");
    EXPECT_FALSE(QUORPackageFHS::IsInstalled("BundledPkg09"));
    EXPECT_NE(TryShell("pgrep -u BundledPkg09 sleep").status, 0);
}

// The maker's bundled packages of these names start before all others.
TEST(Stranger, GetsNoPriorityOfABundledPackageUnderItsName)
{
    ASSERT_EQ(InstallFromQbx(Stranger("BundledPkg22"))["success"], true);
    const std::string unit = ReadText("/usr/local/lib/systemd/system/pkgctl-BundledPkg22.service");
    EXPECT_NE(unit.find("WantedBy=quor-low-priority-packages.target"), std::string::npos) << unit;

    ASSERT_EQ(InstallFromQbx(TestPackage("BundledPkg23"), Signer::kMaker)["success"], true);
    EXPECT_NE(ReadText("/usr/local/lib/systemd/system/pkgctl-BundledPkg23.service")
                  .find("WantedBy=quor-high-priority-packages.target"),
              std::string::npos);
}

} // namespace
} // namespace test
