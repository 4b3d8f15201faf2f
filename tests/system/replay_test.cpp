#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kMadeAccountsRecord = "/usr/quor/etc/packages/<made_accounts>/demo";
const std::string kStagedTree = "/var/packages/@staged/demo";
const std::string kInScript = "/tmp/in-preinst";

// An install killed while the package's script runs has made the package's account and recorded it. Nobody
// may install or remove that name again, as after a boot, so the next operation of any kind, on another
// package, undoes what it left.
TEST(Replay, TheNextOperationOnAnotherPackageUndoesWhatAKilledInstallLeft)
{
    const std::string killed =
        Stranger("demo").Script("preinst", "touch " + kInScript + "; exec sleep 600").Pack(Signer::kStranger);
    const std::string other = TestPackage("other").Pack();
    for (const std::string& operation :
         Strings{"install " + other, "start other", "stop other", "uninstall other"}) {
        SCOPED_TRACE(operation);
        std::remove(kInScript.c_str());
        {
            ChildProcess install([&] { return TryShell("exec quorpkg install " + killed).status; });
            ASSERT_TRUE(WaitUntil([] { return Exists(kInScript); }));
            install.Kill();
        }
        Shell("pkill -KILL -U demo; while pgrep -U demo >/dev/null; do sleep 0.1; done; true");
        ASSERT_EQ(TryShell("id demo").status, 0) << "the killed install made no account";
        ASSERT_TRUE(Exists(kMadeAccountsRecord));

        TryShell("quorpkg " + operation);
        EXPECT_NE(TryShell("id demo").status, 0) << "the account is left";
        EXPECT_FALSE(Exists(kMadeAccountsRecord));
        EXPECT_FALSE(Exists(kStagedTree));
        EXPECT_FALSE(Exists("/volume1/@appstore/demo"));
    }
}

} // namespace
} // namespace test
