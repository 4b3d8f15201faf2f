#include "quorpkg/context.h"
#include "quorpkg/modules.h"
#include "quorpkg/start_stop.h"
#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;

// /run keeps room for the install's own files but not the room that systemd keeps free for a reload: the
// refusal names systemd's folder, not only that the reload failed.
TEST(RecoveryLeftovers, AReloadThatFindsNoRoomInRunNamesTheFolder)
{
    Shell("mount -o remount,size=$(( $(df --output=used -k /run | tail -1) + 8192 ))k /run");
    const Json::Value refused = InstallFromQbx(TestPackage("demo"), Signer::kMaker);
    EXPECT_EQ(refused["error"]["code"], 263) << refused;
    EXPECT_EQ(refused["error"]["description"], "failed to do daemon-reload");
    EXPECT_EQ(refused["error"]["cause"], "path=[/run/systemd] err=[No space left on device]") << refused;
}

} // namespace
} // namespace test
