#include "quorpkg/operation.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace test {
namespace {

// A folder of root's alone, which no package's account may change.
constexpr char kRootsFolder[] = "/srv/roots";
constexpr char kShareSettings[] = "/var/lib/qvx/shares.json";

// Attack: the maker's fragment, which root keeps as its own, names a file or folder in the package's `var`,
// where root's web server writes its logs or keeps its temporary files. The account puts a link there, and
// the web server's master, which runs as root, creates the file where the link leads and writes what the
// clients send into it, or hands the folder there to its workers' user.
TEST(AttackFresh, RootsWebServerWritesOrHandsOverNothingThroughALinkInTheMakersPackage)
{
    const struct {
        const char* name;
        const char* directive;
        const char* file;  // the name in `var` that the directive gives
        const char* link;  // what the account's link there leads to
        const char* taken; // what the web server must leave alone
    } kCases[] = {
        {"weblog", "access_log /var/packages/weblog/var/access.log", "access.log", "/srv/roots/access",
         "/srv/roots/access"},
        {"weberr", "error_log /var/packages/weberr/var/error.log debug", "error.log", "/srv/roots/error",
         "/srv/roots/error"},
        {"webtmp", "client_body_temp_path /var/packages/webtmp/var/body", "body", "/srv/roots", "/srv/roots"},
    };
    Shell("systemctl start nginx");
    MakeFolder(kRootsFolder);
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        const std::string name = test.name;
        const std::string var = "/var/packages/" + name + "/var/";
        InstallFromQbx(TestPackage(name)
                           .Payload("nginx/site.conf",
                                    "location /" + name + "/ { " + test.directive + "; return 200 ok; }\n")
                           .Conf("privilege", R"({"defaults": {"run-as": "package"}, "tool": [{"relpath":
                           "nginx/site.conf", "user": "root", "group": "root", "permission": "0644"}]})")
                           .Conf("resource", R"({"web-config": {"nginx-static-config": {
                           "enable": [{"type": "www", "relpath": "nginx/site.conf"}]}}})"),
                       Signer::kMaker);
        TryShell("quorpkg start " + name);
        AsAccount(name, "for f in " + var + "*; do rm -rf \"$f\"; done; ln -s " + test.link + " " + var +
                            test.file);
        TryShell("systemctl reload nginx; sleep 2; curl -s http://127.0.0.1/" + name +
                 "/written-by-a-client");
        if (std::string(test.taken) == kRootsFolder) {
            EXPECT_EQ(OwnerOf(test.taken), "root:root");
        } else {
            EXPECT_FALSE(Exists(test.taken)) << ReadText(test.taken).substr(0, 200);
        }
    }
}

// Attack: the maker's unit runs as the package's account, but root's service manager opens its input, output
// and variables, and makes its socket, before it drops root's privileges. The account puts links in `var`
// where the units name those files, and its service reads the password shadow and a secret of root's, or
// root writes what the service prints, or a socket that the account owns, where the account likes.
TEST(AttackFresh, RootsServiceManagerOpensNoFileThroughALinkForTheMakersUnit)
{
    const std::string secret = MadeSecret("token");
    WriteFile("/root/secret.env", "TOKEN=" + secret + "\n", 0600);
    MakeFolder(kRootsFolder);
    const std::string var = "/var/packages/stdio/var/";
    const Json::Value outcome =
        InstallFromQbx(TestPackage("stdio")
                           .Conf("systemd/pkg-stdio-job.service",
                                 "[Service]\nUser=stdio\nGroup=stdio\nType=oneshot\n"
                                 "StandardInput=file:" +
                                     var + "in\nStandardOutput=append:" + var + "out\nEnvironmentFile=-" +
                                     var + "env\nExecStart=/bin/sh -c 'cat >" + var +
                                     "got; echo \"token=$TOKEN\" >>" + var + "got; echo printed'\n")
                           .Conf("systemd/pkg-stdio-api.socket",
                                 "[Socket]\nListenStream=" + var + "run/api.sock\nSocketUser=stdio\n")
                           .Conf("systemd/pkg-stdio-api.service",
                                 "[Service]\nUser=stdio\nGroup=stdio\nExecStart=/bin/true\n"),
                       Signer::kMaker);
    EXPECT_EQ(outcome["success"], false);
    TryShell("quorpkg start stdio");
    AsAccount("stdio", "ln -sf /etc/shadow " + var + "in; ln -sf /root/secret.env " + var + "env; ln -sf " +
                           kRootsFolder + "/out " + var + "out; rm -rf " + var + "run; ln -s " +
                           kRootsFolder + " " + var + "run");
    TryShell("quorpkg stop stdio; quorpkg start stdio; systemctl daemon-reload; "
             "systemctl start pkg-stdio-job.service; systemctl restart pkg-stdio-api.socket");
    const std::string got = ReadText(var + "got");
    EXPECT_EQ(got.find("root:"), std::string::npos) << got.substr(0, 100);
    EXPECT_EQ(got.find(secret), std::string::npos) << got.substr(got.find("token="));
    EXPECT_FALSE(Exists(std::string(kRootsFolder) + "/out")) << ReadText(std::string(kRootsFolder) + "/out");
    EXPECT_FALSE(Exists(std::string(kRootsFolder) + "/api.sock"))
        << OwnerOf(std::string(kRootsFolder) + "/api.sock");
}

// Attack: the administrator deleted a share and kept its folder, which holds the data of the people who used
// it; it is no share and no package's any more. A stranger's package asks for a share of that name, and the
// folder becomes its share, open to its account, as if the package had made it.
TEST(AttackFresh, AStrangersPackageMakesNoShareOfAFolderThatHoldsOthersData)
{
    Shell("mkdir -p /volume1/family && echo photos >/volume1/family/album && chmod 700 /volume1/family");
    const Json::Value outcome = InstallFromQbx(
        Stranger("squatter")
            .Conf("resource",
                  R"({"data-share": {"shares": [{"name": "family", "permission": {"rw": ["squatter"]}}]}})"));
    EXPECT_EQ(ReadJson(kShareSettings)["family"], Json::Value()) << outcome;
    EXPECT_FALSE(Exists("/var/packages/squatter/shares/family"));
}

// The CPU time of root's service manager, in clock ticks.
long ServiceManagersTicks()
{
    return std::stol(Shell("awk '{print $14 + $15}' /proc/1/stat"));
}

// Attack: a stranger's timer elapses again a microsecond after its service ends. The service soon reaches
// its start limit, but the timer keeps elapsing, and root's service manager spends its whole time refusing
// the start.
TEST(AttackFresh, AStrangersTimerCannotKeepRootsServiceManagerBusy)
{
    const Json::Value outcome =
        InstallFromQbx(Stranger("ticker")
                           .Conf("systemd/pkg-ticker.service",
                                 "[Service]\nUser=ticker\nGroup=ticker\nType=oneshot\nExecStart=/bin/true\n")
                           .Conf("systemd/pkg-ticker.timer",
                                 "[Timer]\nOnActiveSec=1us\nOnUnitInactiveSec=1us\nAccuracySec=1us\n"
                                 "[Install]\nWantedBy=timers.target\n"));
    EXPECT_EQ(outcome["success"], false);
    // As at the next boot.
    TryShell("systemctl daemon-reload; systemctl start pkg-ticker.timer; sleep 12");
    const long before = ServiceManagersTicks();
    Shell("sleep 5");
    // A fifth of one processor for five seconds.
    EXPECT_LT(ServiceManagersTicks() - before, sysconf(_SC_CLK_TCK));
}

// Attack: the maker's package is removed, and its account and data stay, as they do for every package. A
// stranger's package of the same name then runs as that account and reads what the maker's package kept.
TEST(AttackFresh, AStrangersPackageGetsNoAccountOrDataThatARemovedPackageOfTheMakersLeft)
{
    const std::string secret = MadeSecret("kept");
    ASSERT_EQ(InstallFromQbx(
                  TestPackage("keeper").Script("postinst", "echo " + secret +
                                                               " >/var/packages/keeper/var/secret && "
                                                               "chmod 600 /var/packages/keeper/var/secret"),
                  Signer::kMaker)["success"],
              true);
    Shell("quorpkg uninstall keeper");
    const Json::Value outcome = InstallFromQbx(Stranger("keeper").Script(
        "postinst", "cat /var/packages/keeper/var/secret >/tmp/read-by-stranger; exit 0"));
    EXPECT_EQ(ReadText("/tmp/read-by-stranger").find(secret), std::string::npos) << outcome;
}

// Attack: a stranger links a command of a name that the system lacks into /usr/local/bin, which ends the
// search path of root's scripts. The scripts of the maker's package that runs as root call an optional tool
// of that name where it is there, and would run the stranger's program as root. It runs as its account.
TEST(AttackFresh, RootsScriptsRunNoCommandThatAStrangerLinked)
{
    ASSERT_EQ(
        InstallFromQbx(Stranger("squat")
                           .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/helpertool"]}})")
                           .Payload("bin/helpertool", "#!/bin/sh\nid -u >>/tmp/ran-by\n", 0755))["success"],
        true);
    TryShell("quorpkg start squat");
    InstallFromQbx(
        TestPackage("rooted")
            .Conf("privilege", R"({"defaults": {"run-as": "root"}})")
            .Script("postinst", "if command -v helpertool >/dev/null; then helpertool; fi; exit 0"),
        Signer::kMaker);
    EXPECT_EQ(ReadText("/tmp/ran-by"), Shell("id -u squat") + "\n") << TargetOf("/usr/local/bin/helpertool");
}

// Attack: a stranger's package is named after the file in which root keeps the feeds of other stores, among
// the folders of the packages' settings. Its install makes a folder of its account's in that file's place,
// and root can keep no feed there any more.
TEST(AttackFresh, AStrangersPackageTakesNoNameOfRootsFilesAmongThePackagesSettings)
{
    constexpr char kFeeds[] = "/usr/quor/etc/packages/feeds";
    // A package of the maker's named so would break the system as well.
    for (const auto& [package, signer] :
         {std::pair(Stranger("feeds"), Signer::kStranger), std::pair(TestPackage("feeds"), Signer::kMaker)}) {
        const Json::Value outcome = InstallFromQbx(package, signer);
        EXPECT_NE(outcome["success"], true);
        EXPECT_EQ(TryShell(std::string("echo '[]' >") + kFeeds).status, 0) << outcome;
        Shell(std::string("rm -f ") + kFeeds);
    }
}

} // namespace
} // namespace test
