#include "quorpkg/fhs.h"
#include "quorpkg/operation.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

namespace test {
namespace {

using QUORPackageFHS::IsInstalled;

constexpr char kShareSettings[] = "/var/lib/qvx/shares.json";

// A package whose data its group may read: the maker's, unless a stranger's privileges are given.
void InstallVault(const std::string& name = "vault", const std::optional<std::string>& strangers = {})
{
    ASSERT_EQ(strangers ? InstallFromQbx(Stranger(name, *strangers))["success"]
                        : InstallFromQbx(TestPackage(name), Signer::kMaker)["success"],
              true);
    Shell("mkdir -p /volume1/@appdata/" + name + " && echo secret >/volume1/@appdata/" + name +
          "/token && chown " + name + ":" + name + " /volume1/@appdata/" + name +
          "/token && chmod 640 /volume1/@appdata/" + name + "/token");
}

std::string Accounts()
{
    return Shell("cat /etc/passwd /etc/group /etc/shadow");
}

TEST(Stranger, JoinsNoGroupButItsOwn)
{
    Shell("groupadd family");
    InstallVault();
    InstallVault("victim", "");
    const std::string accounts = Accounts();

    const std::string steal = "id -Gn >/tmp/stolen; cat /etc/shadow /volume1/@appdata/vault/token "
                              "/volume1/@appdata/victim/token >>/tmp/stolen";
    for (const char* members :
         {R"("join-groupname": "shadow")", R"("join-groupname": "disk")", R"("join-groupname": "sudo")",
          R"("join-groupname": "family")", R"("groupname": "shadow")", R"("groupname": "administrators")",
          R"("join-groupname": "vault")", R"("groupname": "vault")", R"("join-groupname": "victim")",
          R"("groupname": "victim")", R"("join-pkg-groupnames": [{"packagename": "vault"}])",
          R"("join-pkg-groupnames": [{"packagename": "victim"}])",
          R"("join-pkg-groupnames": [{"packagename": "thief"}, {"packagename": "victim"}])",
          R"("join-pkg-groupnames": [{"packagename": "later"}])"}) {
        SCOPED_TRACE(members);
        const Json::Value outcome =
            InstallFromQbx(Stranger("thief", std::string(", ") + members).Script("postinst", steal));
        EXPECT_EQ(outcome["error"]["code"], 319);
        EXPECT_FALSE(IsInstalled("thief"));
        EXPECT_FALSE(Exists("/tmp/stolen"));
    }
    EXPECT_EQ(Accounts(), accounts);

    // Its own group it keeps over an upgrade, and may name.
    const TestPackage own = Stranger("own", R"(, "groupname": "mine", "join-groupname": "mine",
                                              "join-pkg-groupnames": [{"packagename": "own"}])");
    ASSERT_EQ(InstallFromQbx(own)["success"], true);
    ASSERT_EQ(InstallFromQbx(TestPackage(own).Info("version", "2.0-1"))["success"], true);
    EXPECT_EQ(Shell("id -Gn own"), "mine");

    // One that an older library let name a package before it was installed is not let in when it comes.
    ASSERT_EQ(InstallFromQbx(Stranger("early"))["success"], true);
    WriteFile("/var/packages/early/conf/privilege",
              R"({"defaults": {"run-as": "package"}, "join-pkg-groupnames": [{"packagename": "peer"}]})");
    InstallVault("peer", "");
    EXPECT_EQ(Shell("id -Gn early"), "early");
    EXPECT_NE(TryShell("runuser -u early -- cat /volume1/@appdata/peer/token").status, 0);
}

TEST(Stranger, UsesNoAccountButANewOneOrThatOfItsOwnPackage)
{
    // An uninstalled package leaves its account and its data.
    InstallVault();
    Shell("chmod 600 /volume1/@appdata/vault/token && quorpkg uninstall vault && id vault");
    ASSERT_EQ(InstallFromQbx(Stranger("mine"))["success"], true);
    Shell("quorpkg uninstall mine && id mine");

    const std::string steal = "cat /volume1/@appdata/vault/token >/tmp/stolen";
    for (const char* user : {"vault", "mine"}) {
        SCOPED_TRACE(user);
        const Json::Value outcome = InstallFromQbx(
            Stranger("thief", std::string(R"(, "username": ")") + user + '"').Script("postinst", steal));
        EXPECT_EQ(outcome["error"]["code"], 313);
        EXPECT_FALSE(IsInstalled("thief"));
        EXPECT_FALSE(Exists("/tmp/stolen"));
    }
    // Its own package's account it gets back.
    EXPECT_EQ(InstallFromQbx(Stranger("mine").Script("postinst", "id -un >/tmp/ran"))["success"], true);
    EXPECT_EQ(ReadText("/tmp/ran"), "mine\n");

    // Once the maker's package of that name has had it, no stranger's gets it back.
    Shell("quorpkg uninstall mine");
    ASSERT_EQ(InstallFromQbx(TestPackage("mine"), Signer::kMaker)["success"], true);
    Shell("quorpkg uninstall mine");
    for (const char* administrator : {"true", "userdel mine; groupdel mine; true"}) {
        SCOPED_TRACE(administrator);
        Shell(administrator);
        const Json::Value refused = InstallFromQbx(Stranger("mine"));
        EXPECT_EQ(refused["error"]["code"], 313) << refused;
        EXPECT_FALSE(IsInstalled("mine"));
    }
}

TEST(Stranger, MakesNoAccountOrGroupThatTheMakersPackageTakesUpLater)
{
    // Named for the maker's package that it expects, whose data would then be its account's.
    ASSERT_EQ(InstallFromQbx(Stranger("squatter", R"(, "username": "later")"))["success"], true);
    ASSERT_EQ(InstallFromQbx(Stranger("grouper", R"(, "groupname": "later2")"))["success"], true);
    for (const char* maker : {"later", "later2"}) {
        SCOPED_TRACE(maker);
        EXPECT_EQ(InstallFromQbx(TestPackage(maker), Signer::kMaker)["error"]["code"], 313);
    }

    // Once the stranger is gone, the maker's package may use the name, and the stranger no longer.
    ASSERT_EQ(InstallFromQbx(Stranger("early", R"(, "groupname": "later3")"))["success"], true);
    Shell("quorpkg uninstall early");
    InstallVault("later3");
    EXPECT_EQ(InstallFromQbx(Stranger("early", R"(, "groupname": "later3")"))["error"]["code"], 319);
    EXPECT_EQ(Shell("id -Gn later3"), "later3");
}

TEST(Stranger, LinksNothingThatTheLoaderOrRootsServicesWouldSearch)
{
    // Each would be loaded or obeyed by root after the loader's cache is next rebuilt, or once its account
    // puts a folder in place of the file. Its own library gives itself the name of the system's.
    const TestPackage linker =
        Stranger("linker")
            .Conf("resource", R"({"usr-local-linker": {"lib": ["lib/*"], "etc": ["etc/*"]}})")
            .Payload("lib/x86_64-linux-gnu/libcap.so.2", "")
            .Payload("lib/i386-linux-gnu", "")
            .Payload("lib/libz.so.1", ReadText(Shell("realpath /usr/lib/*/libz.so.1 | head -1")))
            .Payload("lib/snmp", "")
            .Payload("lib/content-extract", "")
            .Payload("etc/nginx", "")
            .Payload("lib/libown.so.1", ReadText(Shell("realpath /usr/lib/*/libz.so.1 | head -1")))
            .Payload("etc/linker.conf", "own");
    // As on an appliance where no package needed them yet.
    Shell("rmdir /usr/local/etc/nginx");
    SystemLog log;
    const Json::Value refused = InstallFromQbx(linker);
    EXPECT_EQ(refused["success"], false);
    EXPECT_NE(refused["error"]["cause"].asString().find("/usr/local/lib/"), std::string::npos) << refused;
    for (const char* name : {"lib/x86_64-linux-gnu", "lib/i386-linux-gnu", "lib/libz.so.1", "lib/snmp",
                             "lib/content-extract", "lib/libown.so.1"}) {
        SCOPED_TRACE(name);
        const std::string link = std::string("/usr/local/") + name;
        EXPECT_EQ(TargetOf(link), "");
        EXPECT_TRUE(log.Contains("Refused " + link + ", "));
    }
    // A request with such a name is refused whole, before its later kinds.
    EXPECT_EQ(TargetOf("/usr/local/etc/nginx"), "");
    EXPECT_EQ(TargetOf("/usr/local/etc/linker.conf"), "");
    // What root's programs would load once the loader's cache is rebuilt.
    Shell("ldconfig");
    EXPECT_EQ(Shell("ldconfig -p | grep /usr/local/lib/ || true"), "");
}

TEST(Stranger, BringsOnlyUnitsOfItsOwnThatRunAsItsAccount)
{
    using namespace std::string_literals;
    const std::string own = "[Service]\nType=oneshot\nUser=thief\nGroup=thief\n";
    const std::string run = "ExecStart=/bin/sh -c 'id -un >/tmp/ran'\n";
    const std::pair<std::string, std::string> kUnits[] = {
        {"pkg-maker2-worker.service", own + run},
        {"pkg-thiefs.service", own + run},
        {"pkg-thief.service", "[Service]\nType=oneshot\n" + run},
        {"pkg-thief.service", "[Service]\nType=oneshot\nUser=thief\n" + run},
        {"pkg-thief.service", "[Service]\nType=oneshot\nUser=root\nGroup=thief\n" + run},
        {"pkg-thief.service", own + "User=\n" + run},
        {"pkg-thief.service", own + "Group=root\n" + run},
        {"pkg-thief.service", own + "ExecStart=+/bin/sh -c 'id -un >/tmp/ran'\n"},
        {"pkg-thief.service", own + "ExecStart=!/bin/sh -c 'id -un >/tmp/ran'\n"},
        {"pkg-thief.service", own + "ExecStart=!!/bin/sh -c 'id -un >/tmp/ran'\n"},
        {"pkg-thief.service", own + "ExecStart=-@+/bin/sh sh -c 'id -un >/tmp/ran'\n"},
        {"pkg-thief.service",
         own + "ExecStartPost = :-!/bin/sh -c 'id -un >/tmp/ran'\nExecStart=/bin/true\n"},
        {"pkg-thief.service", own + "PermissionsStartOnly=yes\nExecStartPre=/bin/sh -c 'id -un >/tmp/ran'\n"
                                    "ExecStart=/bin/true\n"},
        {"pkg-thief.service", own + "StandardOutput=file:/tmp/ran\nExecStart=/bin/id -un\n"},
        {"pkg-thief.service",
         own + "SupplementaryGroups=shadow\nExecStart=/bin/sh -c 'head -1 /etc/shadow >/tmp/ran'\n"},
        {"pkg-thief.service",
         own +
             "AmbientCapabilities=CAP_DAC_OVERRIDE\nExecStart=/bin/sh -c 'head -1 /etc/shadow >/tmp/ran'\n"},
        {"pkg-thief.service", own + "ExecStart=/bin/true \\\n#\nX-Note=; +/bin/sh -c 'id -un >/tmp/ran'\n"},
        // systemd continues no comment, and ends lines at a carriage return or a NUL as well.
        {"pkg-thief.service", own + "# \\\nUser=root\n" + run},
        {"pkg-thief.service", own + "Type=oneshot\rUser=root\n" + run},
        {"pkg-thief.service", own + "Type=oneshot\0User=root\n"s + run},
        // Nor does a backslash with a blank after it or another before it, and it unquotes a command first.
        {"pkg-thief.service", own + "Description=x \\ \nUser=root\n" + run},
        {"pkg-thief.service", own + "Description=x\\\\\nUser=root\n" + run},
        {"pkg-thief.service", own + "ExecStart=\"+/bin/sh\" -c 'id -un >/tmp/ran'\n"},
        {"pkg-thief.service", own + "ExecStart=-\\x2b/bin/sh -c 'id -un >/tmp/ran'\n"},
        {"pkg-thief.service", own + run + "Group=root \\\n"},
        {"pkg-thief.service", own + "TemporaryFileSystem=/etc/sudoers.d:mode=0777\n"
                                    "ExecStart=/bin/sh -c 'echo \"thief ALL=(ALL) NOPASSWD: ALL\" "
                                    ">/etc/sudoers.d/x; sudo id -un >/tmp/ran'\n"},
        // Root's systemd hands these folders to the account before the start, whatever stood there.
        {"pkg-thief.service", own + "StateDirectory=thief postgresql\n" + run},
        {"pkg-thief.service", own + "LogsDirectory=journal\n" + run},
        {"pkg-thief.service", own + "RuntimeDirectory=thief\n" + run},
        // And it probes these paths as root, also through a link that the account lays in its own folders.
        {"pkg-thief.service", own + "[Unit]\nConditionPathExists=/root/.ssh\n[Service]\n" + run},
        {"pkg-thief.service",
         own + "[Unit]\nAssertPathIsDirectory=|!/var/packages/thief/var/x\n[Service]\n" + run},
        {"pkg-thief.service", own + "[Unit]\nConditionCredential=secret\n[Service]\n" + run},
        {"pkg-thief.service", own + "InaccessiblePaths=-/root/.ssh\n" + run},
        // And it removes what others of the package's group made.
        {"pkg-thief.service", own + "RemoveIPC=yes\n" + run},
        // A start that never ends holds the jobs of every other package for good.
        {"pkg-thief.service", own + "TimeoutStartSec=infinity\n" + run},
        {"pkg-thief.service", own + "TimeoutSec=0\n" + run},
        {"pkg-thief.service", own + "TimeoutStartSec=\n" + run},
        {"pkg-thief.service", own + "TimeoutStopSec=1h 1s\n" + run},
        {"pkg-thief.service", own + "TimeoutAbortSec=2d\n" + run},
        {"pkg-thief.service", own + run + "[Unit]\nBefore=ssh.service\n"},
        // Names of other packages: "thief-b", "thief.b" and "thief_b".
        {"pkg-thief-b.service", own + run},
        {"pkg-thief.b.service", own + run},
        {"pkg-thief_b.service", own + run},
        {"pkg-thief.timer", "[Timer]\nOnActiveSec=1\nUnit=pkg-thief-b.service\n"},
        {"pkg-thief.service", own + run + "[Unit]\nWants=pkg-thief.b.service\n"},
        {"pkg-thief@.service", "[Service]\nType=oneshot\nUser=%i\nGroup=thief\n" + run},
        {"pkg-thief.socket",
         "[Socket]\nListenStream=/run/thief.sock\nExecStartPre=/bin/sh -c 'id -un >/tmp/ran'\n"},
        {"pkg-thief.timer", "[Timer]\nOnActiveSec=1\nUnit=pkg-maker2-worker.service\n"},
        {"pkg-thief@job.service", own + run + "[Install]\nAlias=ssh.service\n"},
        // Only the settings that confer nothing beyond the account: none that systemd adds later, and none
        // of another kind of unit.
        {"pkg-thief.service", own + "Slice=system.slice\n" + run},
        {"pkg-thief.service", own + "KillMode=none\n" + run},
        {"pkg-thief.service", own + "StandardInput=tty\n" + run},
        {"pkg-thief.service", own + "WorkingDirectory=/var/packages/thief/../vault\n" + run},
        {"pkg-thief.service", own + "X-Later=1\nUnknownLater=yes\n" + run},
        {"pkg-thief.service", own + run + "[Unit]\nWants=ssh.service\n"},
        {"pkg-thief.service", own + run + "[Install]\nWantedBy=ssh.service\n"},
        {"pkg-thief.service", own + run + "[Timer]\nOnActiveSec=1\n"},
        {"pkg-thief.timer", "[Timer]\nOnActiveSec=1\nWakeSystem=yes\nUnit=pkg-thief@job.service\n"},
        // A timer that elapses again within a second keeps root's systemd busy, also past the start limit.
        {"pkg-thief.timer", "[Timer]\nOnUnitActiveSec=1\nOnUnitInactiveSec=0d 500ms\n"},
        {"pkg-thief.timer", "[Timer]\nOnActiveSec=5\nAccuracySec=1000ns\n"},
        {"pkg-thief.timer", "[Timer]\nOnCalendar=*:*:0/0.01\n"},
    };
    for (const auto& [unit, text] : kUnits) {
        SCOPED_TRACE(unit + '\n' + text);
        SystemLog log;
        const Json::Value outcome = InstallFromQbx(
            Stranger("thief").Conf("resource", R"({"systemd-unit": {}})").Conf("systemd/" + unit, text));
        EXPECT_EQ(outcome["success"], false);
        EXPECT_TRUE(log.Contains("Refused unit " + unit));
        EXPECT_FALSE(Exists("/usr/local/lib/systemd/system/" + unit));
        TryShell("systemctl daemon-reload; systemctl start " +
                 std::regex_replace(unit, std::regex("@"), "@root"));
        EXPECT_FALSE(Exists("/tmp/ran"));
        TryUninstall("thief");
    }

    // The maker's package keeps its name, and a stranger's own unit runs as its account, in its slice.
    EXPECT_EQ(
        InstallFromQbx(TestPackage("maker2").Conf("systemd/pkg-maker2-worker.service", "[Service]\n" + run),
                       Signer::kMaker)["success"],
        true);
    const std::string confined = "[Unit]\nDescription=job\nAfter=network.target\nBefore=pkg-thief.service\n"
                                 "ConditionArchitecture=native\n" +
                                 own +
                                 "WorkingDirectory=-/var/packages/thief/target\n"
                                 "ExecCondition=/bin/test -d /var/packages/thief/var\n"
                                 "Environment=A=1\nTimeoutStopSec=10\nTimeoutStartSec=1min 30s\n"
                                 "KillMode=mixed\nRestart=no\nNoNewPrivileges=yes\nPrivateTmp=yes\n"
                                 "ProtectSystem=full\nStandardOutput=journal\nX-Note=kept\n"
                                 "ExecStart=-/bin/sh -c 'id -un >/var/packages/thief/var/ran'\n"
                                 "[Install]\nWantedBy=quor-low-priority-packages.target\n";
    ASSERT_EQ(InstallFromQbx(Stranger("thief")
                                 .Conf("systemd/pkg-thief@job.service", confined)
                                 .Conf("systemd/pkg-thief.service", own + run)
                                 .Conf("systemd/pkg-thief@job.timer",
                                       "[Timer]\nOnCalendar=Mon..Fri *:0/15:00\nOnUnitActiveSec=1d 1s\n"
                                       "AccuracySec=1min\nUnit=pkg-thief@job.service\n"))["success"],
              true);
    Shell("systemctl start pkg-thief@job.service");
    EXPECT_EQ(ReadText("/var/packages/thief/var/ran"), "thief\n");
    EXPECT_EQ(UnitProperty("pkg-thief@job.service", "Slice"), "thief.slice");
    EXPECT_EQ(UnitProperty("pkg-thief@job.service", "TimeoutStartUSec"), "1min 30s");
    // A oneshot without a timeout of its own would wait for ever.
    EXPECT_EQ(UnitProperty("pkg-thief.service", "TimeoutStartUSec"), "1h");
}

TEST(Stranger, AdoptsNoShareOfTheAdministratorsButUsesItsOwn)
{
    // The administrator's share, in which only alice may read.
    Shell("useradd alice && mkdir -p /volume1/family /var/lib/qvx && echo '{\"family\": {\"path\": "
          "\"/volume1/family\", "
          "\"read_only\": \"alice\"}}' >" +
          std::string(kShareSettings));
    const std::string settings = ReadText(kShareSettings);

    const Json::Value taken = InstallFromQbx(Stranger("thief").Conf(
        "resource", R"({"data-share": {"shares": [{"name": "family", "permission": {"rw": ["thief"]}}]}})"));
    EXPECT_EQ(taken["success"], false);
    EXPECT_EQ(taken["error"]["worker_msg"], J(R"([{"key": "pkgmgr:share_is_taken", "message": "family"}])"));
    EXPECT_EQ(ReadText(kShareSettings), settings);
    EXPECT_FALSE(Exists("/var/packages/thief/shares/family"));

    // Its own share it makes, keeps over an upgrade and may open to whom it likes.
    const TestPackage owner = Stranger("owner").Conf(
        "resource",
        R"({"data-share": {"shares": [{"name": "owner-media", "permission": {"ro": ["alice"]}}]}})");
    ASSERT_EQ(InstallFromQbx(owner)["success"], true);
    ASSERT_EQ(InstallFromQbx(TestPackage(owner).Info("version", "2.0-1"))["success"], true);
    EXPECT_EQ(ReadJson(kShareSettings)["owner-media"]["read_only"], "alice");
    EXPECT_EQ(TargetOf("/var/packages/owner/shares/owner-media"), "/volume1/owner-media");
    EXPECT_EQ(ReadJson(kShareSettings)["family"], J(settings)["family"]);
}

TEST(Stranger, RemovesAndBreaksNoPackageOfTheMakers)
{
    // Removing the maker's package would empty its data.
    Shell("quorpkg install " +
          Controlled("victim")
              .Info("displayname", "Victim")
              .Script("postuninst", "rm -rf /volume1/@appdata/victim/*")
              .Pack() +
          " && quorpkg start victim");
    WriteFile("/volume1/@appdata/victim/data", "precious");
    TakeControlJournal();

    for (const char* rule : {"install_replace_packages", "install_break_packages"}) {
        SCOPED_TRACE(rule);
        const Json::Value outcome = InstallFromQbx(Stranger("usurper").Info(rule, "victim"));
        EXPECT_EQ(outcome["error"]["code"], 319);
        EXPECT_EQ(
            outcome["error"][std::string(rule) == "install_replace_packages" ? "replacedPkgs" : "brokenPkgs"],
            "Victim");
        EXPECT_FALSE(IsInstalled("usurper"));
    }
    ASSERT_EQ(InstallFromQbx(Stranger("usurper"))["success"], true);
    const Json::Value upgrade = InstallFromQbx(
        Stranger("usurper").Info("version", "2.0-1").Info("install_replace_packages", "victim"));
    EXPECT_EQ(upgrade["error"]["code"], 319);
    EXPECT_EQ(ReadText("/var/packages/usurper/INFO").find("2.0-1"), std::string::npos);

    EXPECT_TRUE(IsInstalled("victim"));
    EXPECT_TRUE(IsPackageActive("victim"));
    EXPECT_EQ(TakeControlJournal(), Strings{});
    EXPECT_EQ(ReadText("/volume1/@appdata/victim/data"), "precious");

    // A stranger's package may still take the place of another stranger's.
    ASSERT_EQ(InstallFromQbx(Stranger("old"))["success"], true);
    EXPECT_EQ(InstallFromQbx(Stranger("new").Info("install_replace_packages", "old"))["success"], true);
    EXPECT_FALSE(IsInstalled("old"));
    EXPECT_TRUE(IsInstalled("new"));
}

} // namespace
} // namespace test
