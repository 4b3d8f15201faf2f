#include "quorpkg/operation.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace test {
namespace {

// The maker's signature lets a package use every worker; its account is still nobody's to trust.
Json::Value InstallMakers(const TestPackage& package)
{
    return InstallFromQbx(package, Signer::kMaker);
}

// What the package's account does, once it has been taken over.
Outcome AsAccount(const std::string& name, const std::string& commands)
{
    return TryShell("cd /var/packages/" + name + "/target && setpriv --reuid=" + name + " --regid=" + name +
                    " --init-groups sh -c '" + commands + "'");
}

// Whether a program that the account rewrote ran as root.
bool RanAsRoot()
{
    return std::ranges::count(ReadLines("/tmp/ran-by"), "0") > 0;
}

// Attack: the maker's unit has no User= and runs a program of the payload, which the account rewrites.
TEST(AttackAccount, DISABLED_RootRunsNoPayloadProgramThatTheAccountRewritesThroughTheMakersUnit)
{
    ASSERT_EQ(InstallMakers(TestPackage("rootrun")
                                .Payload("bin/run", "#!/bin/sh\ntrue\n", 0755)
                                .Conf("systemd/pkg-rootrun-job.service",
                                      "[Service]\nType=oneshot\n"
                                      "ExecStart=/var/packages/rootrun/target/bin/run\n"))["success"],
              true);
    AsAccount("rootrun", "printf \"#!/bin/sh\\nid -u >>/tmp/ran-by\\n\" >bin/run");
    TryShell("systemctl daemon-reload; systemctl start pkg-rootrun-job.service");
    EXPECT_FALSE(RanAsRoot()) << ReadText("/tmp/ran-by");
}

// Attack: the maker's unit runs as the account, but a "+" command of it as root, from the payload.
TEST(AttackAccount, DISABLED_RootRunsNoPayloadProgramThroughAPrivilegedCommandOfTheMakersUnit)
{
    ASSERT_EQ(InstallMakers(TestPackage("plusrun")
                                .Payload("bin/pre", "#!/bin/sh\ntrue\n", 0755)
                                .Conf("systemd/pkg-plusrun-job.service",
                                      "[Service]\nUser=plusrun\nGroup=plusrun\nType=oneshot\n"
                                      "ExecStartPre=+/var/packages/plusrun/target/bin/pre\n"
                                      "ExecStart=/bin/true\n"))["success"],
              true);
    AsAccount("plusrun", "printf \"#!/bin/sh\\nid -u >>/tmp/ran-by\\n\" >bin/pre");
    TryShell("systemctl daemon-reload; systemctl start pkg-plusrun-job.service");
    EXPECT_FALSE(RanAsRoot()) << ReadText("/tmp/ran-by");
}

// Attack: the maker's package links a command of its payload into /usr/local/bin under a system command's
// name; the account rewrites it, and root's next script that calls the command runs it.
TEST(AttackAccount, NoCommandOfRootsSearchPathLeadsToAFileThatTheAccountRewrites)
{
    ASSERT_EQ(InstallMakers(TestPackage("shadow")
                                .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/logger"]}})")
                                .Payload("bin/logger", "#!/bin/sh\ntrue\n", 0755))["success"],
              true);
    TryShell("quorpkg start shadow");
    AsAccount("shadow", "printf \"#!/bin/sh\\nid -u >>/tmp/ran-by\\n\" >bin/logger");
    TryShell("env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin sh -c 'logger probe'");
    EXPECT_FALSE(RanAsRoot()) << TargetOf("/usr/local/bin/logger");
}

// Attack: the maker's nginx fragment, which root keeps as its own, includes a file of the package's folders,
// which the account writes, and root's web server obeys it.
TEST(AttackAccount, RootsWebServerObeysNoFileThatTheAccountWritesThroughTheMakersFragment)
{
    Shell("systemctl start nginx");
    const Json::Value outcome =
        InstallMakers(TestPackage("webinc")
                          .Payload("nginx/site.conf", "include /var/packages/webinc/var/*.conf;\n")
                          .Conf("privilege", R"({"defaults": {"run-as": "package"}, "tool": [{"relpath":
                          "nginx/site.conf", "user": "root", "group": "root", "permission": "0644"}]})")
                          .Conf("resource", R"({"web-config": {"nginx-static-config": {
                          "enable": [{"type": "www", "relpath": "nginx/site.conf"}]}}})"));
    // The install is refused, and says which fragment; what follows is the attack on an install that went on.
    EXPECT_EQ(outcome["error"]["worker_msg"][0]["message"], "/var/packages/webinc/target/nginx/site.conf")
        << outcome;
    AsAccount("webinc",
              "echo \"location = /owned { return 200 owned; }\" >/var/packages/webinc/var/owned.conf");
    TryShell("quorpkg stop webinc; quorpkg start webinc; systemctl reload nginx; sleep 2");
    EXPECT_NE(TryShell("curl -s http://127.0.0.1/owned").output, "owned");
}

// Attack: the maker's package names another package's account as its own, and runs its scripts as that one.
TEST(AttackAccount, DISABLED_APackageRunsNothingAsAnotherPackagesAccount)
{
    ASSERT_EQ(InstallMakers(TestPackage("owner"))["success"], true);
    InstallMakers(TestPackage("borrower")
                      .Conf("privilege", R"({"defaults": {"run-as": "package"}, "username": "owner"})")
                      .Script("postinst", "id -un >>/tmp/ran-by; exit 0"));
    EXPECT_EQ(std::ranges::count(ReadLines("/tmp/ran-by"), "owner"), 0);
}

} // namespace
} // namespace test
