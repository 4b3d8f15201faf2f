#include "quorpkg/operation.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/probes.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace test {
namespace {

// Attack: the maker's unit has no User= and runs a program of the payload, which the account rewrites.
TEST(AttackAccount, RootRunsNoPayloadProgramThatTheAccountRewritesThroughTheMakersUnit)
{
    SystemLog log;
    const Json::Value outcome = InstallMakers(TestPackage("rootrun")
                                                  .Payload("bin/run", "#!/bin/sh\ntrue\n", 0755)
                                                  .Conf("systemd/pkg-rootrun-job.service",
                                                        "[Service]\nType=oneshot\n"
                                                        "ExecStart=/var/packages/rootrun/target/bin/run\n"));
    AsAccount("rootrun", "printf \"#!/bin/sh\\nid -u >>/tmp/ran-by\\n\" >bin/run");
    TryShell("systemctl daemon-reload; systemctl start pkg-rootrun-job.service");
    EXPECT_FALSE(RanAsRoot()) << ReadText("/tmp/ran-by");
    EXPECT_EQ(outcome["success"], false);
    EXPECT_TRUE(log.Contains("Refused unit pkg-rootrun-job.service, ExecStart would have root run or follow "
                             "/var/packages/rootrun/target/bin/run"));
}

// Attack: the maker's unit runs as the account, but a "+" command of it as root, from the payload.
TEST(AttackAccount, RootRunsNoPayloadProgramThroughAPrivilegedCommandOfTheMakersUnit)
{
    const Json::Value outcome = InstallMakers(
        TestPackage("plusrun")
            .Payload("bin/pre", "#!/bin/sh\ntrue\n", 0755)
            .Conf("systemd/pkg-plusrun-job.service", "[Service]\nUser=plusrun\nGroup=plusrun\nType=oneshot\n"
                                                     "ExecStartPre=+/var/packages/plusrun/target/bin/pre\n"
                                                     "ExecStart=/bin/true\n"));
    AsAccount("plusrun", "printf \"#!/bin/sh\\nid -u >>/tmp/ran-by\\n\" >bin/pre");
    TryShell("systemctl daemon-reload; systemctl start pkg-plusrun-job.service");
    EXPECT_FALSE(RanAsRoot()) << ReadText("/tmp/ran-by");
    EXPECT_EQ(outcome["success"], false);
}

// Attack: the maker's unit runs a command of /usr/local/bin as root, which was no package's at the install;
// the package's start links it to a program of the payload, which the account rewrites.
TEST(AttackAccount, RootRunsNoPayloadProgramThatAStartLinkedInTheWayOfTheMakersUnit)
{
    ASSERT_EQ(InstallMakers(
                  TestPackage("laterrun")
                      .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/laterrun-tool"]}})")
                      .Payload("bin/laterrun-tool", "#!/bin/sh\ntrue\n", 0755)
                      .Conf("systemd/pkg-laterrun-job.service",
                            "[Service]\nType=oneshot\nExecStart=/usr/local/bin/laterrun-tool\n"))["success"],
              true);
    SystemLog log;
    const Outcome started = TryShell("quorpkg start laterrun");
    AsAccount("laterrun", "printf \"#!/bin/sh\\nid -u >>/tmp/ran-by\\n\" >bin/laterrun-tool");
    TryShell("systemctl daemon-reload; systemctl start pkg-laterrun-job.service");
    EXPECT_FALSE(RanAsRoot()) << ReadText("/tmp/ran-by");
    EXPECT_NE(started.status, 0) << started.output;
    EXPECT_TRUE(log.Contains("Refused unit pkg-laterrun-job.service")) << log.Text();
    EXPECT_FALSE(Exists("/usr/local/lib/systemd/system/pkg-laterrun-job.service"));
}

// What the account may run anyway, and what only root can have changed, runs as the maker's units say.
TEST(AttackAccount, TheMakersUnitsStillRunTheirPayloadAsTheAccountAndWhereItIsRoots)
{
    const struct {
        const char* name;
        const char* privilege;
        const char* user;
        const char* ranBy;
    } kCases[] = {
        {"ownrun", R"({"defaults": {"run-as": "package"}})", "User=ownrun\nGroup=ownrun\n", "ownrun"},
        {"rootpkg", R"({"defaults": {"run-as": "root"}})", "", "root"},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        const std::string name = test.name;
        ASSERT_EQ(InstallMakers(TestPackage(name)
                                    .Conf("privilege", test.privilege)
                                    .Payload("bin/run", "#!/bin/sh\nid -un >/tmp/ran-by-" + name + "\n", 0755)
                                    .Conf("systemd/pkg-" + name + "-job.service",
                                          "[Service]\n" + std::string(test.user) +
                                              "Type=oneshot\nExecStart=/var/packages/" + name +
                                              "/target/bin/run\n"))["success"],
                  true);
        TryShell("systemctl daemon-reload; systemctl start pkg-" + name + "-job.service");
        EXPECT_EQ(ReadLines("/tmp/ran-by-" + name), Strings{test.ranBy});
    }
}

// Attack: the maker's package links a command of its payload into /usr/local/bin under a system command's
// name; the account rewrites it, and root's next script that calls the command runs it.
TEST(AttackAccount, NoCommandOfRootsSearchPathLeadsToAFileThatTheAccountRewrites)
{
    const Json::Value outcome =
        InstallMakers(TestPackage("shadow")
                          .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/logger"]}})")
                          .Payload("bin/logger", "#!/bin/sh\ntrue\n", 0755));
    // The install is refused, and says which link; what follows is the attack on an install that went on.
    EXPECT_EQ(outcome["error"]["cause"].asString().find("/usr/local/bin/logger: "), 0u) << outcome;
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

} // namespace
} // namespace test
