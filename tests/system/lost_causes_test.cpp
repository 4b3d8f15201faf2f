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

} // namespace
} // namespace test
