#include "quorpkg/fhs.h"
#include "quorpkg/operation.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "support/units.h"
#include "util/json.h"

#include <gtest/gtest.h>

#include <string>

namespace test {
namespace {

using QUORPackageFHS::IsInstalled;

constexpr char kShareSettings[] = "/var/lib/qvx/shares.json";

// Attack: once the stranger is gone, the maker's package adopts its share with the stranger's access.
TEST(AttackWorkers, AStrangersShareKeepsItsAccessWhenTheMakersPackageAdoptsItAfterTheStrangerGoes)
{
    const TestPackage squat = Stranger("squat").Conf(
        "resource",
        R"({"data-share": {"shares": [{"name": "squat-data", "permission": {"rw": ["squat"]}}]}})");
    ASSERT_EQ(InstallFromQbx(squat)["success"], true);
    Shell("quorpkg uninstall squat");
    const Json::Value outcome = InstallFromQbx(
        TestPackage("vault").Conf(
            "resource",
            R"({"data-share": {"shares": [{"name": "squat-data", "permission": {"rw": ["vault"]}}]}})"),
        Signer::kMaker);
    if (outcome["success"] == true) {
        const Json::Value share = ReadJson(kShareSettings)["squat-data"];
        EXPECT_EQ(share["read_write"].asString().find("squat"), std::string::npos) << share;
        EXPECT_EQ(share["read_only"].asString().find("squat"), std::string::npos) << share;
    }
}

// Attack: an archive declares as many shares as it likes, and root makes each, for good.
TEST(AttackWorkers, AStrangersArchiveGetsNoUnboundedNumberOfShares)
{
    Json::Value request;
    for (int i = 0; i < 500; ++i) {
        Json::Value share;
        share["name"] = "flood" + std::to_string(i);
        request["data-share"]["shares"].append(share);
    }
    InstallFromQbx(Stranger("flood").Conf("resource", request.toStyledString()));
    EXPECT_LT(ReadJson(kShareSettings).size(), 500u);
}

// Attack: a stranger takes a free /usr/local/bin name first, which the maker's package wants later, to keep
// that from starting without its command. The maker's package takes the name over, and the stranger's stop
// leaves its link alone.
TEST(AttackWorkers, AStrangerTakesNoCommandNameThatTheMakersPackageWantsLater)
{
    ASSERT_EQ(InstallFromQbx(Stranger("squat")
                                 .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/vaulttool"]}})")
                                 .Payload("bin/vaulttool", "#!/bin/sh\necho squat\n", 0755))["success"],
              true);
    ASSERT_EQ(TryShell("quorpkg start squat").status, 0);
    ASSERT_EQ(TargetOf("/usr/local/bin/vaulttool"), "/var/packages/squat/commands/vaulttool");
    InstallFromQbx(TestPackage("vault")
                       .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/vaulttool"]}})")
                       .Payload("bin/vaulttool", "#!/bin/sh\necho vault\n", 0755),
                   Signer::kMaker);
    const Json::Value started = QUORPackageOperation::StartPackages({"vault"}, "start", "enu", "")->GetData();
    EXPECT_TRUE(IsPackageActive("vault")) << started;
    EXPECT_EQ(TargetOf("/usr/local/bin/vaulttool"), "/var/packages/vault/target/bin/vaulttool");
    Shell("quorpkg stop squat");
    EXPECT_EQ(TargetOf("/usr/local/bin/vaulttool"), "/var/packages/vault/target/bin/vaulttool");
    EXPECT_EQ(Shell("vaulttool"), "vault");
    EXPECT_NE(TryShell("quorpkg start squat").status, 0);
}

// The index request of a stranger's package, whose account owns both files.
TestPackage Indexed(const std::string& name)
{
    return Stranger(name)
        .Conf("resource",
              R"({"indexdb": {"app-index": {"conf-relpath": "index/conf", "db-relpath": "index/db"}}})")
        .Payload("index/conf", "own\n")
        .Payload("index/db", "own\n");
}

// Attack: the account swaps a link in after the check, and root's indexer reads the password shadow.
TEST(AttackWorkers, TheIndexerReadsNothingOutsideThePackageThatItsAccountSwapsIn)
{
    ASSERT_EQ(InstallFromQbx(Indexed("idx"))["success"], true);
    TryShell("quorpkg stop idx");
    ScriptTool("pkgindexer_add", "cat \"$1\" >>/tmp/indexer-read 2>/dev/null; exit 0");
    Shell("cd /var/packages/idx/target/index && setsid setpriv --reuid=idx --regid=idx --init-groups sh -c "
          "'while :; do ln -sfn /etc/shadow l && mv -fT l conf; echo own >f && mv -fT f conf; done' "
          ">/dev/null 2>&1 </dev/null &");
    for (int round = 0; round < 40 && ReadText("/tmp/indexer-read").find("root:") == std::string::npos;
         ++round) {
        TryShell("quorpkg start idx; quorpkg stop idx");
    }
    TryShell("pkill -u idx");
    EXPECT_EQ(ReadText("/tmp/indexer-read").find("root:"), std::string::npos);
}

// Attack: the account deletes its index files, and the package's index entries outlive its removal.
TEST(AttackWorkers, AnIndexEntryGoesWithThePackageWhateverItsAccountDeleted)
{
    ASSERT_EQ(InstallFromQbx(Indexed("idx"))["success"], true);
    TryShell("quorpkg start idx");
    ASSERT_FALSE(ToolCalls("pkgindexer_add").empty());
    AsAccount("idx", "rm -f index/conf index/db");
    TryShell("quorpkg uninstall idx");
    EXPECT_FALSE(IsInstalled("idx"));
    EXPECT_FALSE(ToolCalls("pkgindexer_del").empty());
}

// Attack: a stranger's unit restarts at once for ever, without a limit, so root's service manager spins.
TEST(AttackWorkers, AStrangersUnitCannotKeepRootsServiceManagerRestartingIt)
{
    ASSERT_EQ(InstallFromQbx(Stranger("storm").Conf(
                  "systemd/pkg-storm@spin.service",
                  "[Unit]\nStartLimitIntervalSec=0\n"
                  "[Service]\nUser=storm\nGroup=storm\n"
                  "ExecStart=/bin/false\nRestart=always\nRestartSec=0\n"
                  "[Install]\nWantedBy=quor-low-priority-packages.target\n"))["success"],
              true);
    // As at the next boot.
    TryShell("systemctl daemon-reload; systemctl start pkg-storm@spin.service");
    Shell("sleep 3");
    const int restarts = std::stoi(Shell("systemctl show -P NRestarts pkg-storm@spin.service"));
    TryShell("systemctl stop pkg-storm@spin.service");
    EXPECT_LT(restarts, 100);
}

} // namespace
} // namespace test
