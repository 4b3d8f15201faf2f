#include "quorpkg/fhs.h"
#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using QUORPackageFHS::IsInstalled;

const std::string kStrangersRecord = "/usr/quor/etc/packages/<strangers_accounts>/demo";

// An install that fails after the account was made, and before the package was listed, takes away what it
// made and what it recorded of it: the record would otherwise vouch for an account that a stranger's package
// never had.
TEST(UnfinishedInstall, ARefusedStrangersArchiveLeavesNoAccountAndNoRecordOfIt)
{
    const struct {
        const char* why;
        TestPackage package;
    } cases[] = {
        {"an unreadable resource request", Stranger("demo").Conf("resource", "{\"systemd-unit\": ")},
        {"a failing preinst", Stranger("demo").Script("preinst", "exit 1")},
    };
    for (const auto& [why, package] : cases) {
        SCOPED_TRACE(why);
        const Json::Value refused = InstallFromQbx(package);
        EXPECT_NE(refused["success"], true) << refused;
        EXPECT_FALSE(IsInstalled("demo"));
        EXPECT_NE(TryShell("id demo").status, 0) << "the account is left";
        EXPECT_FALSE(Exists(kStrangersRecord));
    }
    // The honest archive gets the account, and its record, after all.
    EXPECT_EQ(InstallFromQbx(Stranger("demo"))["success"], true);
    EXPECT_TRUE(Exists(kStrangersRecord));
}

// The record of a removed stranger's package stays through a failed install of the same name, so that the
// package still gets its account and data back.
TEST(UnfinishedInstall, AFailedInstallKeepsTheRecordThatARemovedPackageLeft)
{
    ASSERT_EQ(InstallFromQbx(Stranger("demo"))["success"], true);
    Shell("quorpkg uninstall demo; userdel demo; groupdel demo; true");
    const std::string before = ReadText(kStrangersRecord);
    EXPECT_NE(InstallFromQbx(Stranger("demo").Script("preinst", "exit 1"))["success"], true);
    EXPECT_EQ(ReadText(kStrangersRecord), before);
    EXPECT_EQ(InstallFromQbx(Stranger("demo"))["success"], true);
}

} // namespace
} // namespace test
