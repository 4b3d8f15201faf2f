#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// The only volume is mounted read-only: the refusal to install says which volume, and why.
TEST(LostCauses, NoWritableVolumeNamesTheVolumeThatCannotBeWritten)
{
    MountVolume("/volume1", "size=20m,ro");
    const Json::Value refused = InstallFromQbx(TestPackage("demo"), Signer::kMaker);
    EXPECT_EQ(refused["error"]["code"], 297) << refused;
    EXPECT_EQ(refused["error"]["description"], "failed to get any volume for installation");
    EXPECT_EQ(refused["error"]["cause"], "path=[/volume1] err=[Read-only file system]") << refused;
}

// /run is a file system of its own, whose room an install also needs: the refusal names it, not the root
// partition that has room.
TEST(LostCauses, AFullRunNamesTheFolderThatHasNoRoom)
{
    Shell("mount -o remount,size=$(( $(df --output=used -k /run | tail -1) + 512 ))k /run && "
          "dd if=/dev/zero of=/run/filler bs=64k 2>/dev/null; true");
    const Json::Value refused = InstallFromQbx(TestPackage("demo"), Signer::kMaker);
    Shell("rm -f /run/filler");
    EXPECT_EQ(refused["error"]["code"], 279) << refused;
    EXPECT_EQ(refused["error"]["description"], "root partition does not have enough space");
    // The folder of root's in /run where the INFO would be read, or /run itself before root made it.
    const std::string cause = refused["error"]["cause"].asString();
    EXPECT_TRUE(cause == "path=[/run] err=[No space left on device]" ||
                cause == "path=[/run/quorpkg] err=[No space left on device]")
        << refused;
}

} // namespace
} // namespace test
