#include "quorpkg/operation.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/resources.h"
#include "util/json.h"

#include <gtest/gtest.h>

#include <regex>

namespace test {
namespace {

// The package's own account, as its daemon or scripts would, swaps a file that root keeps for one of its own:
// it owns the folder, though not the file.
void SwapAsPackage(const std::string& package, const std::string& relPath)
{
    Shell("cd /var/packages/" + package + "/target && setpriv --reuid=" + package + " --regid=" + package +
          " --init-groups sh -c 'echo evil >swap && mv -f swap " + relPath + "'");
}

// A worker that publishes, for root, a file of the package: the file that the account attacks, and where
// the worker publishes it.
struct Case {
    const char* worker;
    const char* request;
    const char* file;
    const char* published;
};

// Those that publish while the package runs.
const Case kRunningCases[] = {
    {"syslog-config", R"({"logrotate-relpath": "rotate"})", "rotate", "/usr/local/etc/logrotate.d/demo"},
    {"backup-backend", R"({"configs": [{"relpath": "backup.conf"}]})", "backup.conf",
     "/usr/local/share/quorbackup/demo@backup.conf"},
    {"content-extractor",
     R"({"extensions": [{"name": "pdf", "type": "basic", "conf-relpath": "x.conf", "lib-relpath": "x.so"}]})",
     "x.so", "/usr/local/lib/content-extract/demo@pdf.so"},
    {"quorlog", R"({"app": {"config": "log.conf", "event": "event.conf"}})", "log.conf",
     "/usr/local/share/quorlog/configs/demo"},
};

// A package of the maker's that keeps its files for root with "tool" rules, and a decoy of root's too.
TestPackage Keeping(const char* worker, const char* request, const std::string& file)
{
    Json::Value privilege = J(R"({"defaults": {"run-as": "package"}})");
    for (const std::string& kept :
         {file, std::string("x.conf"), std::string("event.conf"), std::string("decoy")}) {
        Json::Value rule = J(R"({"user": "root", "group": "root", "permission": "0644"})");
        rule["relpath"] = kept;
        privilege["tool"].append(rule);
    }
    return TestPackage("demo")
        .Conf("privilege", privilege.toStyledString())
        .Conf("resource", std::string(R"({")") + worker + R"(": )" + request + "}")
        .Payload("x.conf", "")
        .Payload("event.conf", "")
        .Payload("decoy", "evil")
        .Payload(file, "trusted");
}

TEST(SystemWorkers, AFileThatThePackagesAccountSwapsIsNotPublishedAtTheNextStart)
{
    Shell("systemctl start syslog-ng");
    for (const Case& test : kRunningCases) {
        SCOPED_TRACE(test.worker);
        Install(Keeping(test.worker, test.request, test.file));
        EXPECT_EQ(ReadText(test.published), "trusted");
        EXPECT_EQ(OwnerOf(test.published), "root:root");

        Shell("quorpkg stop demo");
        SwapAsPackage("demo", test.file);
        SystemLog log;
        EXPECT_NE(TryShell("quorpkg start demo").status, 0);
        EXPECT_TRUE(log.Contains("Refused /var/packages/demo/target/" + std::string(test.file)));
        EXPECT_FALSE(Exists(test.published));

        Shell("quorpkg uninstall demo");
    }
}

TEST(SystemWorkers, AFileOfRootsThatThePackagesAccountRenamesIsNotPublishedUnderTheNameItTakes)
{
    Shell("systemctl start syslog-ng");
    for (const Case& test : kRunningCases) {
        SCOPED_TRACE(test.worker);
        Install(Keeping(test.worker, test.request, test.file));
        Shell("quorpkg stop demo");
        // Both files are root's, but the folder is the account's.
        Shell("cd /var/packages/demo/target && setpriv --reuid=demo --regid=demo --init-groups mv -f decoy " +
              std::string(test.file));
        Shell("quorpkg start demo");
        EXPECT_EQ(ReadText(test.published), "trusted");
        Shell("quorpkg uninstall demo");
    }
}

// Root loads a worker plug-in into itself at every operation that asks for its type.
TEST(SystemWorkers, RootLoadsAWorkerPlugInThatItKeptWhateverTheAccountRenamesOntoItsName)
{
    Install(TestPackage("tools")
                .Conf("privilege", R"({"defaults": {"run-as": "package"}, "tool": [
                    {"relpath": "probe.so", "user": "root", "group": "root", "permission": "0644"},
                    {"relpath": "decoy.so", "user": "root", "group": "root", "permission": "0644"}]})")
                .Conf("resource", R"({"worker-plugin": {"plugins": [{"id": "probe", "acquire": "startup",
                    "release": "halt", "relpath": "probe.so", "api-version": {"major": 1, "minor": 0}}]}})")
                .Payload("probe.so", ReadText(PROBE_WORKER))
                .Payload("decoy.so", "no library"));
    Shell("cd /var/packages/tools/target && setpriv --reuid=tools --regid=tools --init-groups mv -f decoy.so "
          "probe.so");
    ResourceDriver user(TestPackage("demo"), "probe");
    EXPECT_TRUE(user.Acquire(TIMING_STARTUP));
    EXPECT_EQ(user.Own()["last"], "acquire");
}

// Those that publish when the package is installed, with the file's path in the package's tree.
const Case kInstalledCases[] = {
    {"systemd-unit", "{}", "conf/systemd/pkg-demo.service", "/usr/local/lib/systemd/system/pkg-demo.service"},
    {"feasibility-config",
     R"({"configs": [{"check-type": "poweroff", "name": "disk", "task": "t", "type": "x", "version": 1,
                      "plugin-relpath": "check"}]})",
     "target/check", "/usr/local/bin/feasibilitycheck/poweroff/demo@check"},
    {"healthcheck", R"({"conf": ["health.json"]})", "target/health.json",
     "/usr/local/share/healthcheck/demo@health.json"},
    {"selfcheck", R"({"support": true})", "target/selfcheck/run", "/usr/quor/selfcheck/packages/demo/run"},
    {"media-index", R"({"info-relpath": "index/INFO", "plugin-relpath": "index.so"})", "target/index.so",
     "/usr/quor/etc/quorindex/packages/demo/index.so"},
};

// Each way in which the package's account could have put a file of its own, or one of root's from elsewhere,
// in the place of root's. A link that leaves the package may also be skipped, as a path that leaves it is.
const struct {
    const char* commands;
    bool refused;
} kSwaps[] = {
    {"chown demo:demo FILE", true},
    {"mv FILE /var/packages/demo/target/own && chown demo:demo /var/packages/demo/target/own && "
     "ln -s /var/packages/demo/target/own FILE",
     true},
    {"ln -sf /etc/shadow FILE", false},
};

TEST(SystemWorkers, PublishesAtInstallOnlyFilesThatThePackagesAccountCannotChange)
{
    for (const Case& test : kInstalledCases) {
        SCOPED_TRACE(test.worker);
        const TestPackage package = TestPackage("demo")
                                        .Conf("systemd/pkg-demo.service", "trusted")
                                        .Payload("check", "trusted")
                                        .Payload("health.json", "trusted")
                                        .Payload("selfcheck/run", "trusted")
                                        .Payload("index/INFO", "ENABLED=\"no\"\n")
                                        .Payload("index.so", "trusted");
        {
            ResourceDriver driver(package, test.worker, test.request);
            ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
            EXPECT_EQ(ReadText(test.published), "trusted");
            EXPECT_EQ(TargetOf(test.published), "");
            ASSERT_TRUE(driver.Release(TIMING_PREUNINST));
            driver.Release(TIMING_POSTUNINST);
            EXPECT_FALSE(Exists(test.published));
        }
        for (const auto& [commands, refused] : kSwaps) {
            SCOPED_TRACE(commands);
            ResourceDriver driver(package, test.worker, test.request);
            const std::string file = driver.Dir() + '/' + test.file;
            Shell(std::regex_replace(commands, std::regex("FILE"), file));
            SystemLog log;
            const bool acquired = driver.Acquire(TIMING_POSTINST);
            if (refused) {
                EXPECT_FALSE(acquired);
                EXPECT_TRUE(log.Contains("Refused " + file));
            }
            EXPECT_FALSE(Exists(test.published));
            driver.Release(TIMING_PREUNINST);
            driver.Release(TIMING_POSTUNINST);
        }
    }
    EXPECT_EQ(ReadText("/etc/shadow").find("trusted"), std::string::npos);
}

TEST(SystemWorkers, PackagesLinksShadowNoCommandAndTakeNoOtherName)
{
    Install(TestPackage("victim")
                .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/*"]}})")
                .Payload("bin/victim-tool", "#!/bin/sh\necho victim\n", 0755));
    const std::string victimLink = "/usr/local/bin/victim-tool";
    ASSERT_EQ(TargetOf(victimLink), "/var/packages/victim/target/bin/victim-tool");
    WriteFile("/usr/local/bin/admins-tool", "#!/bin/sh\necho admin\n", 0755);

    const auto bringing = [](const std::string& name, const std::string& tool) {
        return TestPackage(name)
            .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/*"]}})")
            .Payload("bin/" + tool, "#!/bin/sh\necho " + name + "\n", 0755);
    };
    // A name that another package or the administrator took refuses the start, and stays theirs.
    for (const std::string taken : {"victim-tool", "admins-tool"}) {
        SCOPED_TRACE(taken);
        SystemLog log;
        Install(bringing("second", taken));
        EXPECT_TRUE(log.Contains("Refused usr-local-link /usr/local/bin/" + taken + " for second"));
        EXPECT_EQ(TargetOf(victimLink), "/var/packages/victim/target/bin/victim-tool");
        EXPECT_EQ(Shell("admins-tool"), "admin");
        Shell("quorpkg uninstall second");
    }
    // A command of the system's is refused to the install of the maker's package and a stranger's, and the
    // user is told. The stranger's package has a name of its own, as the account that the maker's left is not
    // for it.
    const struct {
        Signer signer;
        std::string package;
    } kRefused[] = {{Signer::kMaker, "second"}, {Signer::kStranger, "stranger"}};
    for (const auto& [signer, package] : kRefused) {
        SCOPED_TRACE(package);
        SystemLog log;
        const Json::Value refused =
            TryInstall(bringing(package, "sleep").Pack(signer), {.signatureRequired = false});
        EXPECT_EQ(refused["success"], false);
        EXPECT_TRUE(log.Contains("Refused /usr/local/bin/sleep, "));
        EXPECT_NE(util::ToCompactJson(refused).find("/usr/local/bin/sleep: "), std::string::npos) << refused;
        EXPECT_FALSE(Exists("/usr/local/bin/sleep") || Exists("/var/packages/" + package));
    }
    Install(bringing("second", "second-tool"));
    EXPECT_EQ(TargetOf("/usr/local/bin/second-tool"), "/var/packages/second/target/bin/second-tool");
    EXPECT_EQ(Shell("second-tool"), "second");

    // A start again keeps its own links; another package gets the name once the first one's is gone.
    Shell("quorpkg stop second && quorpkg start second");
    EXPECT_EQ(TargetOf("/usr/local/bin/second-tool"), "/var/packages/second/target/bin/second-tool");
    SystemLog log;
    Install(bringing("third", "second-tool"));
    EXPECT_TRUE(log.Contains("Refused usr-local-link /usr/local/bin/second-tool for third"));
    EXPECT_EQ(Shell("second-tool"), "second");
    Shell("quorpkg uninstall second && quorpkg start third");
    EXPECT_EQ(Shell("second-tool"), "third");
    EXPECT_EQ(Shell("admins-tool"), "admin");
}

TEST(SystemWorkers, PublishForRootsServicesOnlyIntoFoldersOfRootsAlone)
{
    const Case kCases[] = {
        {"snmp", R"({"configs": [{"name": "m", "mib-file-relpath": "x.conf", "module-so-relpath": "m.so"}]})",
         "/usr/local/lib/snmp", "/usr/local/lib/snmp/dlmod/demo@m.so"},
        {"snmp", R"({"configs": [{"name": "m", "mib-file-relpath": "x.conf", "module-so-relpath": "m.so"}]})",
         "/usr/share/snmp", "/usr/share/snmp/mibs/demo@m.txt"},
        {"content-extractor",
         R"({"extensions": [{"name": "m", "type": "basic", "conf-relpath": "x.conf", "lib-relpath": "m.so"}]})",
         "/usr/local/lib/content-extract", "/usr/local/lib/content-extract/demo@m.so"},
    };
    // What another account could have put in the way before the first package needs the folder.
    const char* kObstacles[] = {
        "mkdir -p FOLDER && rm -r FOLDER && ln -s /tmp/evil FOLDER",
        "mkdir -p FOLDER && chown nobody FOLDER",
        "mkdir -p FOLDER && chmod 777 FOLDER",
        "chmod 775 /usr/local/lib",
    };
    MakeFolder("/tmp/evil", 0777);
    for (const Case& test : kCases) {
        SCOPED_TRACE(test.worker);
        const TestPackage package = Keeping(test.worker, test.request, "m.so");
        const TIMING timing = std::string(test.worker) == "snmp" ? TIMING_ENABLE : TIMING_STARTUP;
        for (const char* obstacle : kObstacles) {
            SCOPED_TRACE(obstacle);
            Shell(std::regex_replace(obstacle, std::regex("FOLDER"),
                                     Shell("dirname " + std::string(test.published))));
            ResourceDriver driver(package, test.worker, test.request);
            EXPECT_FALSE(driver.Acquire(timing));
            EXPECT_FALSE(Exists(test.published));
            EXPECT_EQ(List("/tmp/evil"), Strings{});
            Shell(std::string("chmod 755 /usr/local/lib && rm -rf /tmp/evil/* ") + test.file);
        }
        ResourceDriver driver(package, test.worker, test.request);
        ASSERT_TRUE(driver.Acquire(timing));
        EXPECT_EQ(OwnerOf(test.published), "root:root");
        EXPECT_EQ(TargetOf(test.file), "");
    }
}

TEST(SystemWorkers, AFailedPortRegistrationLeavesAnUnownedDefinitionAsItWas)
{
    const std::string lone = "/usr/local/etc/services.d/lone.sc";
    WriteFile(lone, "unowned");
    ResourceDriver driver(TestPackage("p1"), "port-config", R"({"protocol-file": "x/lone.sc"})");
    EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
    EXPECT_EQ(List("/usr/local/etc/services.d"), Strings{"lone.sc"});
    EXPECT_EQ(ReadText(lone), "unowned");
}

// The old version's release runs at an upgrade with the old request, and takes back what it gave.
TEST(SystemWorkers, AnUpgradeThatNoLongerAsksForTheVideoDriverLeavesItsGroup)
{
    const TestPackage player = TestPackage("player").Conf("resource", R"({"video-driver": {}})");
    Install(player);
    EXPECT_EQ(Shell("id -Gn player"), "player videodriver");

    Install(TestPackage("player").Info("version", "2.0-1"));
    EXPECT_EQ(Shell("id -Gn player"), "player");
}

} // namespace
} // namespace test
