#include "quorpkg/operation.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

namespace test {
namespace {

bool Stop(const std::string& name)
{
    return !QUORPackageOperation::StopPackages({name}, "stop", "enu", "")->HasError();
}

std::string Daemons(const std::string& tag)
{
    return TryShell("pgrep -cfx 'sleep " + tag + "'").output;
}

TEST(Neighbours, AStrangersPackageWhoseNameDiffersOnlyInADashNeitherStopsNorUnslicesAnother)
{
    // The maker's package keeps a daemon that its script left.
    ASSERT_EQ(InstallFromQbx(TestPackage("photo-vault").Script("postinst", "setsid sleep 1001 &"),
                             Signer::kMaker)["success"],
              true);
    ASSERT_TRUE(WaitUntil([] { return Daemons("1001") == "1"; }));
    const std::string slice = UnitProperty("pkgctl-photo-vault.service", "Slice");

    // A name that maps to the other's slice is refused, and a stop or removal of it touches nothing of the
    // other's.
    const Json::Value outcome = InstallFromQbx(TestPackage("photo_vault"));
    EXPECT_EQ(CodeOf(outcome), 284) << outcome;
    Stop("photo_vault");
    EXPECT_EQ(Daemons("1001"), "1");
    TryUninstall("photo_vault");
    EXPECT_EQ(Daemons("1001"), "1");
    Shell("systemctl daemon-reload");
    EXPECT_EQ(UnitProperty(slice, "LoadState"), "loaded");
}

// An ordinary local user of the machine, who may write wherever everyone may.
std::string AsLocalUser(const std::string& commands)
{
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '" + commands + "'";
}

bool Start(const std::string& name)
{
    return !QUORPackageOperation::StartPackages({name}, "start", "enu", "")->HasError();
}

TEST(Neighbours, ALocalUserCannotHoldTheLockOfTheNotificationSettings)
{
    ASSERT_EQ(InstallFromQbx(TestPackage("demo")
                                 .Payload("texts/enu/mails", "[Done]\nCategory: backup\n")
                                 .Conf("resource", R"({"sysnotify": {"texts_dir": "texts"}})"),
                             Signer::kMaker)["success"],
              true);
    ASSERT_TRUE(Exists("/tmp/notify.config.lock"));
    EXPECT_NE(TryShell(AsLocalUser("exec </tmp/notify.config.lock")).status, 0) << "no one else may open it";

    // Root's own lock file as an earlier version left it, which anyone may open for reading, and so lock.
    Shell("chmod 644 /tmp/notify.config.lock");
    Shell(AsLocalUser("flock /tmp/notify.config.lock sh -c \"touch /tmp/held; exec sleep 1000\"") +
          " >/dev/null 2>&1 &");
    ASSERT_TRUE(WaitUntil([] { return Exists("/tmp/held"); }));

    EXPECT_TRUE(Stop("demo"));
    EXPECT_TRUE(Start("demo"));
    EXPECT_TRUE(IsPackageActive("demo"));
}

TEST(Neighbours, ALocalUserWhoLocksAPackagesLogHangsNoOperation)
{
    Install(TestPackage("victim"));
    Install(TestPackage("other"));
    ASSERT_TRUE(Stop("victim") && Stop("other"));

    EXPECT_NE(TryShell(AsLocalUser("exec </var/log/packages/victim.log")).status, 0)
        << "no one else may read it";

    // The log as an earlier version left it: root's, and anyone may read it, and so lock it.
    Shell("chmod 644 /var/log/packages/victim.log");
    Shell(AsLocalUser("flock /var/log/packages/victim.log sh -c \"touch /tmp/held; exec sleep 1000\"") +
          " >/dev/null 2>&1 &");
    ASSERT_TRUE(WaitUntil([] { return Exists("/tmp/held"); }));

    Shell("(timeout 50 quorpkg start victim >/dev/null 2>&1; echo $? >/tmp/victim.status) >/dev/null 2>&1 &");
    ASSERT_TRUE(WaitUntil([] { return UnitProperty("pkgctl-victim.service", "ActiveState") != "inactive"; }));
    // Every other operation fails while the start holds the global lock, so the next one waits for its end.
    ASSERT_TRUE(WaitUntil([] { return Exists("/tmp/victim.status"); }));
    EXPECT_EQ(ReadText("/tmp/victim.status"), "0\n");
    EXPECT_EQ(TryShell("timeout 50 quorpkg start other").status, 0);
    EXPECT_TRUE(IsPackageActive("victim"));
    EXPECT_TRUE(IsPackageActive("other"));
}

} // namespace
} // namespace test
