#include "quorpkg/operation.h"
#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <regex>

namespace test {
namespace {

bool Holds(const Json::Value& outcome, const std::string& text)
{
    return outcome["error"]["cause"].asString().find(text) != std::string::npos;
}

// A package whose preinst leaves a trace: a refusal before anything changes leaves none.
TestPackage Traced(TestPackage package)
{
    return package.Script("preinst", "touch /tmp/preinst-ran");
}

// What the workers of a stranger's package would refuse once postinst had run is refused by the install
// itself, before preinst, with the worker's rule in its message and in the cause: nothing is installed.
TEST(PlainCauses, AStrangersShareAndUnitsAreRefusedBeforeAnythingChanges)
{
    const std::string units = R"({"systemd-unit": {}})";
    const std::string own = "[Service]\nUser=c34\nGroup=c34\nExecStart=/bin/sleep 100\n";
    const struct {
        const char* fault;
        TestPackage package;
        const char* rule; ///< in the worker's message and in the cause
    } cases[] = {
        {"a share named after another name",
         Stranger("c39").Conf("resource", R"({"data-share": {"shares": [{"name": "c39-data"}]}})"),
         "the share \"c39-data\" in data-share of conf/resource: a package that the maker did not sign names "
         "a "
         "share after itself, as \"c39\""},
        {"a unit that runs as root",
         Stranger("c34")
             .Conf("resource", units)
             .Conf("systemd/pkg-c34.service", "[Service]\nUser=root\nGroup=c34\nExecStart=/bin/true\n"),
         "conf/systemd/pkg-c34.service: User should be the package's, c34"},
        {"a timer that elapses too often",
         Stranger("c34")
             .Conf("resource", units)
             .Conf("systemd/pkg-c34.timer", "[Timer]\nOnActiveSec=1h\nAccuracySec=1ms\n")
             .Conf("systemd/pkg-c34.service", own),
         "conf/systemd/pkg-c34.timer: AccuracySec should be a time span of at least a second"},
        {"a misspelt setting",
         Stranger("c34")
             .Conf("resource", units)
             .Conf("systemd/pkg-c34.service", own + "ExecStrat=/bin/true\n"),
         "conf/systemd/pkg-c34.service: [Service] ExecStrat is not among the settings that it may use"},
    };
    for (const auto& [fault, package, rule] : cases) {
        SCOPED_TRACE(fault);
        const Json::Value refused = InstallFromQbx(Traced(package));
        EXPECT_EQ(CodeOf(refused), 261) << refused;
        EXPECT_TRUE(Holds(refused, rule)) << refused;
        EXPECT_TRUE(Holds(refused, "so a stranger's rules apply: sign it with the maker's key")) << refused;
        const Json::Value said = refused["error"]["worker_msg"][0];
        EXPECT_EQ(said["key"], "pkgmgr:setting_is_refused") << refused;
        EXPECT_NE(said["message"].asString().find(rule), std::string::npos) << refused;
        EXPECT_FALSE(Exists("/tmp/preinst-ran"));
        EXPECT_EQ(Shell("ls /var/packages"), "");
    }
    // The same units and share, as the rules have them, install.
    EXPECT_EQ(InstallFromQbx(Stranger("c34")
                                 .Conf("resource",
                                       R"({"systemd-unit": {}, "data-share": {"shares": [{"name": "c34"}]}})")
                                 .Conf("systemd/pkg-c34.timer", "[Timer]\nOnActiveSec=1h\nAccuracySec=1s\n")
                                 .Conf("systemd/pkg-c34.service", own))["success"],
              true);
}

// A share that a removed package made stays that package's: the maker's package that names it is refused
// before its scripts run, with the share and whose it is.
TEST(PlainCauses, AShareThatAGonePackageMadeIsRefusedBeforeAnythingChanges)
{
    const std::string share = R"({"data-share": {"shares": [{"name": "left"}]}})";
    ASSERT_EQ(InstallFromQbx(Stranger("left").Conf("resource", share))["success"], true);
    TryUninstall("left");
    const Json::Value refused = InstallMakers(Traced(TestPackage("taker").Conf("resource", share)));
    EXPECT_EQ(CodeOf(refused), 261) << refused;
    EXPECT_EQ(refused["error"]["worker_msg"], J(R"([{"key": "pkgmgr:share_is_taken", "message": "left"}])"));
    EXPECT_TRUE(Holds(refused, "the share \"left\" in data-share of conf/resource: another package made it"))
        << refused;
    EXPECT_FALSE(Exists("/tmp/preinst-ran"));
    EXPECT_FALSE(Exists("/var/packages/taker"));
}

// conf/privilege is refused with the file, the key and the rule, whoever signed it; a stranger's refusal
// also says that the archive is taken as a stranger's, and why.
TEST(PlainCauses, APrivilegeFileIsRefusedWithItsKeyAndRule)
{
    const struct {
        const char* fault;
        std::string privilege;
        Signer signer;
        int code;
        const char* cause; ///< the start of it
    } cases[] = {
        {"a tool rule for root",
         R"({"defaults": {"run-as": "package"}, "tool": [{"relpath": "bin/x", "user": "root"}]})",
         Signer::kStranger, 319, "conf/privilege: tool rule bin/x: user must be the package's"},
        {"the administrators' group",
         R"({"defaults": {"run-as": "package"}, "join-groupname": "administrators"})", Signer::kNobody, 319,
         "conf/privilege: join-groupname may not name the administrators' group"},
        {"scripts as root", R"({"defaults": {"run-as": "root"}})", Signer::kNobody, 319,
         "conf/privilege: defaults.run-as must be \"package\""},
        {"no JSON, a stranger's", "{\"defaults\": {\"run-as\": \"package\"},\n}", Signer::kNobody, 319,
         "conf/privilege: Line 2, Column 1"},
        {"no JSON, the maker's", "{\"defaults\": {\"run-as\": \"package\"},\n}", Signer::kMaker, 313,
         "conf/privilege: Line 2, Column 1"},
        {"a misspelt key, the maker's", R"({"defaults": {"run-as": "package"}, "tols": []})", Signer::kMaker,
         313,
         "conf/privilege: tols is no key of conf/privilege; its keys are defaults, username, groupname, "
         "join-groupname, join-pkg-groupnames, tool, executable, ctrl-script, privilege-migration"},
        {"a misspelt key, a stranger's", R"({"defaults": {"run-as": "package"}, "tols": []})",
         Signer::kStranger, 319, "conf/privilege: tols is no key of conf/privilege"},
    };
    for (const auto& [fault, privilege, signer, code, cause] : cases) {
        SCOPED_TRACE(fault);
        const Json::Value refused =
            InstallFromQbx(Traced(TestPackage("priv").Conf("privilege", privilege)), signer);
        EXPECT_EQ(CodeOf(refused), code) << refused;
        EXPECT_EQ(refused["error"]["description"],
                  code == 319 ? "invalid package privilege content" : "failed to revise file attributes");
        EXPECT_TRUE(refused["error"]["cause"].asString().starts_with(cause)) << refused;
        EXPECT_FALSE(Exists("/tmp/preinst-ran"));
    }
}

// The archive tool tells the maker's signature from any other and from none: the refusal of a stranger's
// package names both, and a system without the maker's key says that it has none.
TEST(PlainCauses, AStrangersRefusalSaysThatTheArchiveIsNotTheMakers)
{
    const TestPackage rooted = Stranger("signed", R"(, "tool": [{"relpath": "bin/x", "user": "root"}])");
    const std::string keyless = InstallFromQbx(rooted, Signer::kNobody)["error"]["cause"].asString();
    EXPECT_NE(keyless.find("not signed by the maker (this system has no /usr/quor/etc/keys/maker.pub"),
              std::string::npos)
        << keyless;
    Sign(TestPackage("any").Pack(Signer::kNobody), Signer::kMaker);
    for (const Signer signer : {Signer::kNobody, Signer::kStranger}) {
        const Json::Value refused = InstallFromQbx(rooted, signer);
        EXPECT_EQ(CodeOf(refused), 319) << refused;
        EXPECT_TRUE(Holds(refused,
                          "; the archive is not signed by the maker (no signature, signed with a key "
                          "that /usr/quor/etc/keys/maker.pub does not hold, or its signature was "
                          "dropped"))
            << refused;
        EXPECT_TRUE(Holds(refused, "so a stranger's rules apply: sign it with the maker's key, or change "
                                   "conf/privilege so"))
            << refused;
    }
    // Also for an internal worker, which it names.
    const Json::Value worker = InstallFromQbx(Stranger("db").Conf("resource", R"({"pgsql-db": {}})"));
    EXPECT_EQ(CodeOf(worker), 320) << worker;
    EXPECT_TRUE(Holds(worker,
                      "conf/resource asks for \"pgsql-db\", a worker that serves the maker's packages "
                      "alone; the archive is not signed by the maker"))
        << worker;
}

// An archive that does not fit this system, or that a maker got wrong, is refused with the key of INFO or of
// conf/privilege, what it asks for and what is here, and what to do.
TEST(PlainCauses, AnArchiveThatDoesNotFitNamesWhatItAsksForAndWhatIsHere)
{
    ASSERT_EQ(TryInstall(TestPackage("held").Info("adminport", "8491").Pack())["success"], true);
    const util::UniqueFd port = Listen(8491);
    const util::UniqueFd systems = Listen(8492);
    const struct {
        const char* fault;
        TestPackage package;
        int code;
        const char* cause; ///< in it
    } cases[] = {
        {"a name with a space", TestPackage("spaced").Info("package", "my pkg"), 261,
         "INFO: key [package]=[my pkg] is illegal: a package's name is at most 128 ASCII letters"},
        {"a reserved name", TestPackage("feeds"), 261,
         "the name is reserved: root's own files of the packages' registry and settings bear it"},
        {"a newer system", TestPackage("newer").Info("os_min_ver", "99.0-1"), 303,
         "os_min_ver of INFO needs QVX 99.0-1 or newer, and this system runs 7."},
        {"another arch", TestPackage("armed").Info("arch", "armv5"), 281,
         "arch of INFO is \"armv5\", and this machine's is "},
        {"a checksum of another payload", TestPackage("summed").Info("checksum", std::string(32, '0')), 150,
         "checksum of INFO is 00000000000000000000000000000000, and package.tgz has the MD5 "},
        {"a port that a package holds", TestPackage("porter").Info("adminport", "8491"), 283,
         "adminport 8491 of INFO is in use by the package held: give the package another port"},
        {"a port that the system holds", TestPackage("porter").Info("adminport", "8492"), 283,
         "adminport 8492 of INFO is in use by a service of the system"},
        {"a conflict", TestPackage("rival").Info("install_conflict_packages", "held"), 284,
         "it conflicts with the installed held"},
        {"a tool rule for a file that is not there",
         TestPackage("tooled").Conf("privilege",
                                    R"({"defaults": {"run-as": "package"}, "tool": [{"relpath": )"
                                    R"("bin/missing", "user": "root", "group": "root", )"
                                    R"("permission": "0755"}]})"),
         313, "conf/privilege: tool rule bin/missing names no file of package.tgz: ship the file"},
    };
    for (const auto& [fault, package, code, cause] : cases) {
        SCOPED_TRACE(fault);
        const Json::Value refused = TryInstall(Traced(package).Pack());
        EXPECT_EQ(CodeOf(refused), code) << refused;
        EXPECT_TRUE(Holds(refused, cause)) << refused;
        EXPECT_FALSE(Exists("/tmp/preinst-ran"));
    }
    const Json::Value summed =
        TryInstall(TestPackage("summed").Info("checksum", std::string(32, '0')).Pack());
    EXPECT_TRUE(std::regex_search(summed["error"]["cause"].asString(),
                                  std::regex("has the MD5 [0-9a-f]{32}: pack the archive again, or take the "
                                             "checksum line out of INFO")))
        << summed;
    EXPECT_EQ(List("/var/packages"), Strings{"held"});
}

// A stranger's timer, as the reference shows it, runs with its package: it is active once the package starts,
// its service runs when it elapses, and both are at rest once the package stops.
TEST(PlainCauses, AStrangersTimerRunsWithItsPackage)
{
    const auto service = [](const std::string& name) {
        return "[Service]\nUser=" + name + "\nGroup=" + name + "\nExecStart=/bin/true\n";
    };
    ASSERT_EQ(
        InstallFromQbx(Stranger("tick")
                           .Conf("resource", R"({"systemd-unit": {}})")
                           .Conf("systemd/pkg-tick.timer", "[Timer]\nOnActiveSec=1h\nUnit=pkg-tick.service\n")
                           .Conf("systemd/pkg-tick.service", service("tick")))["success"],
        true);
    EXPECT_EQ(TryShell("quorpkg start tick").status, 0);
    EXPECT_EQ(TryShell("systemctl is-active pkg-tick.timer").output, "active");
    EXPECT_EQ(TryShell("quorpkg stop tick").status, 0);
    EXPECT_NE(TryShell("systemctl is-active pkg-tick.timer").output, "active");

    ASSERT_EQ(InstallFromQbx(Stranger("tock")
                                 .Conf("resource", R"({"systemd-unit": {}})")
                                 .Conf("systemd/pkg-tock.timer", "[Timer]\nOnActiveSec=1\nAccuracySec=1s\n")
                                 .Conf("systemd/pkg-tock.service", service("tock")))["success"],
              true);
    EXPECT_EQ(TryShell("quorpkg start tock").status, 0);
    EXPECT_EQ(TryShell("for i in $(seq 150); do [ \"$(systemctl show -P ExecMainStartTimestampMonotonic "
                       "pkg-tock.service)\" != 0 ] && exit 0; sleep 0.1; done; exit 1")
                  .status,
              0)
        << Shell("systemctl status pkg-tock.timer pkg-tock.service; true");
}

// A device node in a stranger's payload, which its account may not own, is named with the rule; a fifo, which
// gives it nothing, is its own.
TEST(PlainCauses, ADeviceNodeInAStrangersPayloadIsNamed)
{
    const auto with = [](const std::string& make) {
        return Traced(Stranger("odd").BeforePacking("(cd ../payload && " + make +
                                                    ") && tar czf package.tgz -C ../payload ."));
    };
    const Json::Value refused = InstallFromQbx(with("mkdir dev && mknod dev/disk b 8 0"));
    EXPECT_EQ(CodeOf(refused), 313) << refused;
    EXPECT_EQ(refused["error"]["description"], "failed to revise file attributes");
    EXPECT_TRUE(refused["error"]["cause"].asString().starts_with(
        "package.tgz: dev/disk: a device node, which no package that the maker did not sign may hold"))
        << refused;
    EXPECT_FALSE(Exists("/var/packages/odd"));
    EXPECT_EQ(InstallFromQbx(with("mkfifo pipe"))["success"], true);
}

// An archive packed from the folder above its members is refused with where its INFO lies.
TEST(PlainCauses, AnArchiveWhoseMembersLieBelowAFolderSaysWhereItsInfoIs)
{
    const TestPackage topped =
        TestPackage("topped").BeforePacking("mkdir top && mv $(ls -A | grep -vx top) top/");
    // The batch reads each archive's INFO first, to order them.
    Json::Value refused;
    refused["error"] = QUORPackageOperation::InstallPackagesFromQbx({topped.Pack()}, true, "")->GetError();
    EXPECT_TRUE(Holds(refused, "the archive holds no INFO, but it holds top/INFO: pack the members at the "
                               "archive's top, as tar cf ARCHIVE -C top ."))
        << refused;
}

} // namespace
} // namespace test
