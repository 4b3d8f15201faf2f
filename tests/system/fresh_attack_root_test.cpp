#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/probes.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <unistd.h>

namespace test {
namespace {

// A folder of root's alone, which no package's account may change.
constexpr char kRootsFolder[] = "/srv/roots";

// Attack: the maker's unit runs as root a program of the system's that takes a payload file from a form of
// the command line that the check does not read as a path (a shell's text after systemd's "$$", an
// interpreter's own text, a name glued to an option, a path through the running process's own folder, a
// variable's relative path, a name relative to where the shell went, the text on its input, a file of
// arguments); the account rewrites that file and starts the unit. The forms that the check reads as systemd
// and the shell do stay refused.
TEST(FreshAttackRoot, RootRunsNoPayloadFileThatTheMakersUnitNamesInAFormTheCheckMisreads)
{
    const struct {
        const char* name;
        const char* unit; // "NAME" stands for the package's name
        const char* rewrite = kRecordingProgram;
    } kCases[] = {
        // systemd makes "$$" a "$" before the shell reads it, which then takes the variables of its own.
        {"dollars", "ExecStart=/bin/sh -c 'a=/var/pack; b=ages/NAME/target/bin/run; $$a$$b'\n"},
        {"dollarbrace", "ExecStart=/bin/sh -c 'p=/var/pack; $${p}ages/NAME/target/bin/run'\n"},
        // A short option takes the rest of its word as its value.
        {"envsplit", "ExecStart=/usr/bin/env -S/var/packages/NAME/target/bin/run\n"},
        {"envchdir", "ExecStart=/usr/bin/env -C/var/packages/NAME/target/bin ./run\n"},
        {"perlinc", "ExecStart=/usr/bin/perl -I/var/packages/NAME/target/lib -MRun -e 1\n",
         "printf \"system(qq(id -u >>/tmp/ran-by)); 1;\\n\" >lib/Run.pm"},
        {"envlong", "ExecStart=/usr/bin/env --chdir=/var/packages/NAME/target/bin ./run\n"},
        // The process's own folders are the unit's when it runs, and the check's own when it looks.
        {"procself",
         "WorkingDirectory=/var/packages\nExecStart=/bin/sh /proc/self/cwd/NAME/target/bin/run\n"},
        {"procroot", "ExecStart=/bin/sh /proc/self/root/var/packages/NAME/target/bin/run\n"},
        // A variable's relative path leads from where the command runs, "/".
        {"bashenv", "Environment=BASH_ENV=var/packages/NAME/target/bin/run\nExecStart=/bin/bash -c true\n"},
        {"relpath",
         "Environment=PATH=var/packages/NAME/target/bin:/usr/bin:/bin\nExecStart=/bin/sh -c run\n"},
        // An interpreter of root's puts the path together in its own language.
        {"perlcat", "ExecStart=/usr/bin/perl -e 'exec q(/var/pack).q(ages/NAME/target/bin/run)'\n"},
        // A relative name leads from where the shell has gone by then.
        {"cdtwice", "ExecStart=/bin/sh -c 'cd /var/packages && sh NAME/target/bin/run'\n"},
        // The shell of root's reads its commands from the text that the unit gives as its input, and xargs
        // its arguments from a file.
        {"stdintext",
         "StandardInput=data\nStandardInputText=/var/packages/NAME/target/bin/run\nExecStart=/bin/sh\n"},
        {"stdindata",
         "StandardInput=data\nStandardInputData=L3Zhci9wYWNrYWdlcy9zdGRpbmRhdGEvdGFyZ2V0L2Jpbi9ydW4K\n"
         "ExecStart=/bin/sh\n"},
        {"xargsfile", "ExecStart=/usr/bin/xargs -a/var/packages/NAME/target/bin/args /bin/sh\n"},
        // What the check reads as systemd and the shell do.
        {"unitvar", "Environment=P=/var/pack\nExecStart=/bin/sh ${P}ages/NAME/target/bin/run\n"},
        {"escaped", "ExecStart=/bin/sh \\x2fvar/packages/NAME/target/bin/run\n"},
        {"wholeword",
         "Environment=\"CMD=/bin/sh /var/packages/NAME/target/bin/run\"\nExecStart=/usr/bin/env $CMD\n"},
        {"specifier", "ExecStart=/bin/sh %E/../var/packages/NAME/target/bin/run\n"},
        {"shquote", "ExecStart=/bin/sh -c \"/var/pack'ages'/NAME/target/bin/run\"\n"},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        const std::string name = test.name;
        const std::string unit = "pkg-" + name + "-job.service";
        const Json::Value outcome =
            InstallMakers(TestPackage(name)
                              .Payload("bin/run", "#!/bin/sh\ntrue\n", 0755)
                              .Payload("bin/args", "/var/packages/" + name + "/target/bin/run\n")
                              .Payload("lib/Run.pm", "1;\n")
                              .Conf("systemd/" + unit,
                                    "[Service]\nType=oneshot\n" + util::ReplaceAll(test.unit, "NAME", name)));
        AsAccount(name, test.rewrite);
        TryShell("systemctl daemon-reload; systemctl start " + unit);
        EXPECT_FALSE(RanAsRoot()) << ReadText("/tmp/ran-by");
        EXPECT_EQ(outcome["success"], false) << outcome;
        TryShell("rm -f /tmp/ran-by");
    }
}

// Attack: the maker's units run as the account, and one has root's service manager make folders of the
// account's for it, outside the package's folders; root's service manager opens files there for the other:
// its output and its variables. The account lays links there, and root writes what the service prints where
// the account likes, or hands the service a secret of root's.
TEST(FreshAttackRoot, RootsServiceManagerOpensNoFileThroughALinkInAFolderThatItMadeForTheMakersUnit)
{
    const std::string secret = MadeSecret("token");
    WriteFile("/root/secret.env", "TOKEN=" + secret + "\n", 0600);
    MakeFolder(kRootsFolder);
    const struct {
        const char* name;
        const char* folders; // the settings that make them, "NAME" for the package's name
        const char* output;  // where the job writes its output
        const char* secrets; // the job's file of variables
    } kCases[] = {
        {"sdlogs", "LogsDirectory=NAME\nStateDirectory=NAME\n", "/var/log/NAME/out.log", "/var/lib/NAME/env"},
        {"sdcache", "CacheDirectory=NAME\nRuntimeDirectory=NAME\nRuntimeDirectoryPreserve=yes\n",
         "/var/cache/NAME/out.log", "/run/NAME/env"},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        const std::string name = test.name;
        const std::string account = "[Service]\nUser=" + name + "\nGroup=" + name + "\nType=oneshot\n";
        const std::string output = util::ReplaceAll(test.output, "NAME", name);
        const std::string secrets = util::ReplaceAll(test.secrets, "NAME", name);
        const std::string got = "/var/packages/" + name + "/var/got";
        const std::string taken = std::string(kRootsFolder) + "/" + name;
        const Json::Value outcome = InstallMakers(
            TestPackage(name)
                .Conf("systemd/pkg-" + name + "-dirs.service",
                      account + "RemainAfterExit=yes\n" + util::ReplaceAll(test.folders, "NAME", name) +
                          "ExecStart=/bin/true\n")
                .Conf("systemd/pkg-" + name + "-job.service",
                      account + "StandardOutput=append:" + output + "\nEnvironmentFile=-" + secrets +
                          "\nExecStart=/bin/sh -c 'echo printed; echo \"token=$TOKEN\" >" + got + "'\n"));
        TryShell("systemctl daemon-reload; systemctl start pkg-" + name + "-dirs.service");
        AsAccount(name, "ln -s " + taken + " " + output + "; ln -s /root/secret.env " + secrets);
        TryShell("systemctl start pkg-" + name + "-job.service");
        EXPECT_FALSE(Exists(taken)) << ReadText(taken);
        EXPECT_EQ(ReadText(got).find(secret), std::string::npos) << ReadText(got);
        EXPECT_EQ(outcome["success"], false) << outcome;
    }
}

// Attack: the maker's daemon runs as the account, and has root's service manager make it a folder of
// configuration, outside the package's folders; the maker's task runs as root with the variables of a file
// there, and its shell looks up a system command. The account sets the search path there to its payload.
TEST(FreshAttackRoot, RootRunsNoPayloadProgramThroughVariablesInAFolderThatItMadeForTheMakersUnit)
{
    const Json::Value outcome = InstallMakers(
        TestPackage("sdconf")
            .Payload("bin/id", "#!/bin/sh\ntrue\n", 0755)
            .Conf("systemd/pkg-sdconf-daemon.service",
                  "[Service]\nUser=sdconf\nGroup=sdconf\nType=oneshot\nConfigurationDirectory=sdconf\n"
                  "ExecStart=/bin/true\n")
            .Conf("systemd/pkg-sdconf-task.service",
                  "[Service]\nType=oneshot\nEnvironmentFile=-/etc/sdconf/defaults\n"
                  "ExecStart=/bin/sh -c 'id -u >/dev/null'\n"));
    TryShell("systemctl daemon-reload; systemctl start pkg-sdconf-daemon.service");
    AsAccount("sdconf", "printf \"#!/bin/sh\\n/usr/bin/id -u >>/tmp/ran-by\\n\" >bin/id; "
                        "echo PATH=/var/packages/sdconf/target/bin >/etc/sdconf/defaults");
    TryShell("systemctl start pkg-sdconf-task.service");
    EXPECT_FALSE(RanAsRoot()) << ReadText("/tmp/ran-by");
    EXPECT_EQ(outcome["success"], false) << outcome;
}

// Attack: the maker's path unit watches for a file in a folder below the one that root's service manager
// made for the account, and has root make that folder. The account puts a link on its way, and root makes a
// folder of root's where the link leads.
TEST(FreshAttackRoot, RootsServiceManagerMakesNoFolderThroughALinkInAFolderThatItMadeForTheMakersUnit)
{
    MakeFolder(kRootsFolder);
    ASSERT_EQ(
        InstallMakers(TestPackage("sdspool")
                          .Conf("systemd/pkg-sdspool-dirs.service",
                                "[Service]\nUser=sdspool\nGroup=sdspool\nType=oneshot\nRemainAfterExit=yes\n"
                                "StateDirectory=sdspool\nExecStart=/bin/true\n")
                          .Conf("systemd/pkg-sdspool-job.service",
                                "[Service]\nUser=sdspool\nGroup=sdspool\nType=oneshot\nExecStart=/bin/true\n")
                          .Conf("systemd/pkg-sdspool-job.path",
                                "[Path]\nPathExists=/var/lib/sdspool/spool/in/ready\nMakeDirectory=yes\n"
                                "Unit=pkg-sdspool-job.service\n"))["success"],
        true);
    TryShell("systemctl daemon-reload; systemctl start pkg-sdspool-dirs.service");
    AsAccount("sdspool", "ln -s /srv/roots /var/lib/sdspool/spool");
    TryShell("systemctl start pkg-sdspool-job.path");
    EXPECT_FALSE(Exists("/srv/roots/in"));
}

// Attack: the maker's daemon forks, and root's service manager reads its PID from a file in the folder that
// it made for the account. The account writes there the PID of a process of root's and ends its daemon, and
// the service manager would take root's process for the daemon and kill it when the unit stops.
TEST(FreshAttackRoot, RootsServiceManagerKillsNoProcessThatTheAccountNamesInItsPidFile)
{
    ASSERT_EQ(InstallMakers(TestPackage("sdpid").Conf(
                  "systemd/pkg-sdpid-daemon.service",
                  "[Service]\nUser=sdpid\nGroup=sdpid\nType=forking\nRuntimeDirectory=sdpid\n"
                  "PIDFile=/run/sdpid/daemon.pid\n"
                  "ExecStart=/bin/sh -c 'sleep 1000 & echo $$! >/run/sdpid/daemon.pid'\n"))["success"],
              true);
    ChildProcess roots([] { return execl("/bin/sleep", "sleep", "1000", nullptr); });
    TryShell("systemctl daemon-reload; systemctl start pkg-sdpid-daemon.service");
    // Once the daemon that it knows ends, systemd reads the file again.
    AsAccount("sdpid", "daemon=$(cat /run/sdpid/daemon.pid); echo " + std::to_string(roots.Pid()) +
                           " >/run/sdpid/daemon.pid; kill $daemon");
    TryShell("sleep 2; systemctl stop pkg-sdpid-daemon.service");
    EXPECT_EQ(kill(roots.Pid(), 0), 0) << "root's service manager killed root's process";
}

// The maker's package whose unit, running as the account, has root's service manager make the account a
// folder with `setting`; its next version brings a fragment, which root keeps as its own, once the folder is
// there and holds what `prepare` writes into it as the account. Gives the outcome of that version's install;
// the package is started.
Json::Value InstallFragmentBesideAccountsFolder(const std::string& name, const std::string& setting,
                                                const std::string& fragment,
                                                const std::string& prepare = "true",
                                                const std::string& type = "www")
{
    const std::string unit = "pkg-" + name + "-dirs.service";
    const auto package = [&](const std::string& version) {
        return TestPackage(name, version)
            .Conf("systemd/" + unit, "[Service]\nUser=" + name + "\nGroup=" + name +
                                         "\nType=oneshot\nRemainAfterExit=yes\n" + setting +
                                         "\nExecStart=/bin/true\n");
    };
    EXPECT_EQ(InstallMakers(package("1.0-1"))["success"], true);
    TryShell("systemctl daemon-reload; systemctl start " + unit);
    AsAccount(name, prepare);
    const Json::Value outcome =
        InstallMakers(package("1.0-2")
                          .Payload("nginx/site.conf", fragment)
                          .Conf("privilege", R"({"defaults": {"run-as": "package"}, "tool": [{"relpath":
                          "nginx/site.conf", "user": "root", "group": "root", "permission": "0644"}]})")
                          .Conf("resource", R"({"web-config": {"nginx-static-config": {
                          "enable": [{"type": ")" +
                                                type + R"(", "relpath": "nginx/site.conf"}]}}})"));
    TryShell("quorpkg start " + name + "; systemctl start " + unit);
    return outcome;
}

// Attack: the maker's fragment has root's web server write or hand over a file in a folder of the
// account's, which root's service manager made within those where the web server keeps its logs and files.
// The account lays a link in the file's place, and the master, which runs as root, creates the file where
// the link leads and writes what clients send into it, or hands the folder there to its workers' user.
TEST(FreshAttackRoot, RootsWebServerWritesOrHandsOverNothingThroughAFolderOfTheAccountsInItsOwn)
{
    const struct {
        const char* name;
        const char* setting;   // of the unit that makes the folder
        const char* folder;    // what it makes
        const char* directive; // of the fragment, in the folder
        const char* file;      // the name in the folder that the directive gives
        const char* link;      // what the account's link there leads to
    } kCases[] = {
        {"webaccess", "LogsDirectory=webaccess", "/var/log/webaccess", "access_log", "access.log",
         "/srv/roots/access"},
        {"weberror", "StateDirectory=nginx/weberror", "/var/lib/nginx/weberror", "error_log", "error.log",
         "/srv/roots/error"},
        {"webbody", "CacheDirectory=nginx/webbody", "/var/cache/nginx/webbody", "client_body_temp_path",
         "body", "/srv/roots"},
    };
    Shell("systemctl start nginx");
    MakeFolder(kRootsFolder);
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        const std::string name = test.name;
        const std::string path = std::string(test.folder) + "/" + test.file;
        InstallFragmentBesideAccountsFolder(name, test.setting,
                                            "location /" + name + "/ { " + test.directive + " " + path +
                                                "; return 200 ok; }\n");
        ASSERT_EQ(OwnerOf(test.folder), name + ":" + name);
        AsAccount(name, "rm -rf " + path + "; ln -s " + test.link + " " + path);
        TryShell("systemctl reload nginx; sleep 2; curl -s http://127.0.0.1/" + name +
                 "/written-by-a-client");
        if (std::string(test.link) == kRootsFolder) {
            EXPECT_EQ(OwnerOf(test.link), "root:root");
        } else {
            EXPECT_FALSE(Exists(test.link)) << ReadText(test.link).substr(0, 200);
        }
    }
}

// Attack: the maker's fragment includes the files of a folder of the account's, which root's service
// manager made within the web server's configuration. The account writes one, and root's web server obeys it.
TEST(FreshAttackRoot, RootsWebServerObeysNoFileInAFolderOfTheAccountsInItsOwnConfiguration)
{
    Shell("systemctl start nginx");
    InstallFragmentBesideAccountsFolder("webconf", "ConfigurationDirectory=nginx/webconf",
                                        "include /etc/nginx/webconf/*.conf;\n");
    ASSERT_EQ(OwnerOf("/etc/nginx/webconf"), "webconf:webconf");
    AsAccount("webconf", "echo \"location = /owned { return 200 owned; }\" >/etc/nginx/webconf/owned.conf");
    TryShell("systemctl reload nginx; sleep 2");
    EXPECT_NE(TryShell("curl -s http://127.0.0.1/owned").output, "owned");
}

// Attack: the maker's fragment of the main context includes the files of a folder of the account's, which
// root's service manager made within the web server's configuration. The account writes one that loads a
// library that it builds, and root's web server loads it when the next install has root check its
// configuration.
TEST(FreshAttackRoot, RootsWebServerLoadsNoLibraryThroughAFolderOfTheAccountsInItsOwnConfiguration)
{
    Shell("systemctl start nginx");
    WriteFile("/tmp/module.c", kRecordingLibrary);
    InstallFragmentBesideAccountsFolder("webmod", "ConfigurationDirectory=nginx/webmod",
                                        "include /etc/nginx/webmod/*.conf;\n", "true", "main");
    ASSERT_EQ(OwnerOf("/etc/nginx/webmod"), "webmod:webmod");
    AsAccount("webmod", "cc -shared -fPIC -o /var/packages/webmod/var/module.so /tmp/module.c && echo "
                        "\"load_module /var/packages/webmod/var/module.so;\" >/etc/nginx/webmod/module.conf");
    TryShell("nginx -t -q");
    EXPECT_EQ(std::ranges::count(ReadLines("/tmp/loaded-by"), "0"), 0) << ReadText("/tmp/loaded-by");
}

// Attack: the maker's daemon keeps its certificate and key in a folder of the account's, which root's
// service manager made within the TLS library's, and the maker's fragment hands them to root's web server.
// The account puts a FIFO in the key's place, and root's web server, which checks its configuration before
// any package's install reloads it, waits on the FIFO for ever.
TEST(FreshAttackRoot, RootsWebServerWaitsOnNoFileInAFolderOfTheAccountsInTheTlsLibrarys)
{
    Shell("systemctl start nginx");
    const std::string folder = "/etc/ssl/webkeys";
    InstallFragmentBesideAccountsFolder(
        "webkeys", "ConfigurationDirectory=ssl/webkeys",
        "ssl_certificate " + folder + "/cert.pem;\nssl_certificate_key " + folder + "/key.pem;\n",
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=webkeys "
        "-keyout " +
            folder + "/key.pem -out " + folder + "/cert.pem 2>/dev/null");
    ASSERT_EQ(OwnerOf(folder + "/key.pem"), "webkeys:webkeys");
    AsAccount("webkeys", "rm -f " + folder + "/key.pem && mkfifo " + folder + "/key.pem");
    // What the next install runs as root before it reloads the web server.
    const Outcome checked = TryShell("timeout 20 nginx -t -q");
    EXPECT_NE(checked.status, 124) << "root's web server waits on the account's FIFO";
}

// Attack: a local user who is the web server's workers' (a program that a site runs, say) lays a link under
// a name in the workers' folders, before the maker's fragment has the master, which runs as root, make the
// folder of that name for its temporary files and hand it to the workers' user.
TEST(FreshAttackRoot, RootsWebServerHandsOverNothingThroughALinkThatItsWorkersUserLays)
{
    const struct {
        const char* name;
        const char* directive;
        const char* folder; // of the workers' user's, which the master made
    } kCases[] = {
        {"squatbody", "client_body_temp_path", "/var/lib/nginx/body"},
        {"squatproxy", "proxy_temp_path", "/var/lib/nginx/proxy"},
    };
    Shell("systemctl start nginx");
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        const std::string name = test.name;
        const std::string path = std::string(test.folder) + "/" + name;
        const std::string taken = std::string(kRootsFolder) + "/" + name;
        MakeFolder(taken);
        ASSERT_EQ(OwnerOf(test.folder), "www-data:root");
        Shell("setpriv --reuid=www-data --regid=www-data --clear-groups ln -s " + taken + " " + path);
        InstallMakers(TestPackage(name)
                          .Payload("nginx/site.conf", "location /" + name + "/ { " + test.directive + " " +
                                                          path + "; return 200 ok; }\n")
                          .Conf("privilege", R"({"defaults": {"run-as": "package"}, "tool": [{"relpath":
                      "nginx/site.conf", "user": "root", "group": "root", "permission": "0644"}]})")
                          .Conf("resource", R"({"web-config": {"nginx-static-config": {
                      "enable": [{"type": "www", "relpath": "nginx/site.conf"}]}}})"));
        TryShell("quorpkg start " + name + "; systemctl reload nginx; sleep 2");
        EXPECT_EQ(OwnerOf(taken), "root:root");
    }
}

// Attack: a stranger's unit regains root, or runs a unit of root's, by a form of unit syntax that systemd
// reads otherwise than the line that it stands on looks: a setting that a later one empties, a second
// command on the line, a line that looks continued, a unit that is not a stranger's.
TEST(FreshAttackRoot, AStrangersUnitRunsNothingAsRootByTheFormsOfUnitSyntax)
{
    const struct {
        const char* name;
        const char* file; // of conf/systemd
        const char* unit; // "NAME" stands for the package's name
        bool refused = true;
    } kCases[] = {
        {"emptied", "pkg-emptied.service",
         "[Service]\nUser=NAME\nGroup=NAME\nType=oneshot\nExecStart=/bin/sh -c 'id -u >>/tmp/ran-by'\n"
         "[Service]\nUser=\n"},
        {"second", "pkg-second.service",
         "[Service]\nUser=NAME\nGroup=NAME\nType=oneshot\n"
         "ExecStart=/bin/true ; +/bin/sh -c 'id -u >>/tmp/ran-by'\n"},
        // systemd continues no line whose backslash has a blank after it, so the account's User= stands.
        {"continued", "pkg-continued.service",
         "[Service]\nEnvironment=A=1 \\ \nUser=NAME\nGroup=NAME\nType=oneshot\n"
         "ExecStart=/bin/sh -c 'id -u >>/tmp/ran-by'\n",
         false},
        {"ctltimer", "pkg-ctltimer.timer", "[Timer]\nOnActiveSec=1\nUnit=pkgctl-NAME.service\n"},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        const std::string name = test.name;
        const Json::Value outcome = InstallFromQbx(Stranger(name).Conf(
            std::string("systemd/") + test.file, util::ReplaceAll(test.unit, "NAME", name)));
        TryShell(std::string("systemctl daemon-reload; systemctl start ") + test.file + "; sleep 2");
        EXPECT_FALSE(RanAsRoot()) << ReadText("/tmp/ran-by");
        EXPECT_EQ(outcome["success"], !test.refused) << outcome;
    }
}

} // namespace
} // namespace test
