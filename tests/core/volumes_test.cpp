#include "quorpkg/package_info.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/volumes.h"
#include "support/processes.h"

#include <quor/error.h>

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

constexpr unsigned long long kMiB = 1024ULL * 1024;
constexpr unsigned long long kWrapsWithAMargin = ~0ULL - 1;

// The core error of a call that must fail.
int ErrorOf(bool succeeded)
{
    return succeeded ? -1 : QLIBCErrGet();
}

class Volumes : public testing::Test {
protected:
    Volumes()
    {
        MountVolume("/volume1", "size=20m");
        MountVolume("/volume2", "size=100m");
        MountVolume("/volume3", "size=500m,ro");
        MakeFolder("/volume4");
    }

    std::string path;
};

TEST_F(Volumes, AreUsableWhenMountedWritableAndRoomy)
{
    EXPECT_TRUE(PMSCheckVolStatus("/volume1/below", 20 * kMiB));
    EXPECT_EQ(ErrorOf(PMSCheckVolStatus("/volume1", 20 * kMiB + 1)), 0x2900);
    EXPECT_EQ(ErrorOf(PMSCheckVolStatus("/volume3", 0)), 0x8400);
    for (const char* none : {"/volume4", "/volume1x", "/tmp", "", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(PMSCheckVolStatus(none, 0));
    }
    EXPECT_EQ(VolumeCountGet(3, false), 2);
    EXPECT_TRUE(PackageManager().IsRootPartitionHasEnoughSpace());
}

TEST_F(Volumes, TheTemporaryFolderLiesOnThePreferredVolumeOrOneWithAMargin)
{
    struct Case {
        const char* preferred;
        unsigned long long size;
        const char* folder;
    };
    for (const auto& [preferred, size, folder] : {Case{nullptr, 10 * kMiB, "/volume1/@tmp"},
                                                  {nullptr, 10 * kMiB + 1, "/volume2/@tmp"},
                                                  {"/volume1", 20 * kMiB - 1, "/volume1/@tmp"},
                                                  {"/volume1", 20 * kMiB, "/volume2/@tmp"},
                                                  {"/volume3", 1, "/volume1/@tmp"}}) {
        EXPECT_TRUE(PMSGetTmpDir(size, preferred, path));
        EXPECT_EQ(path, folder) << size;
        EXPECT_EQ(ModeOf(folder), 01777U);
    }
}

TEST_F(Volumes, NoTemporaryFolderComesWithItsReason)
{
    path = "earlier";
    EXPECT_EQ(ErrorOf(PMSGetTmpDir(kWrapsWithAMargin, path)), 0x2900);
    EXPECT_EQ(path, "");
    Shell("umount -R /volume2; while umount /volume1; do :; done");
    EXPECT_EQ(ErrorOf(PMSGetTmpDir(1, path)), 0xDD00);
    EXPECT_FALSE(IsAnyVolumeExists());
    Shell("umount /volume3");
    EXPECT_EQ(ErrorOf(PMSGetTmpDir(1, path)), 0x8300);
}

TEST_F(Volumes, APackageGoesToTheGivenVolumeUnlessItIsASystemPackage)
{
    PackageInfo info;
    EXPECT_TRUE(PackageManager().GetAppStoreVolume(info, "/volume1/@tmp/x", 10 * kMiB, path));
    EXPECT_EQ(path, "/volume1");
    EXPECT_EQ(ErrorOf(PackageManager().GetAppStoreVolume(info, "/volume1", 10 * kMiB + 1, path)), 0x2900);
    EXPECT_EQ(ErrorOf(PackageManager().GetAppStoreVolume(info, "/volume1", kWrapsWithAMargin, path)), 0x2900);
    EXPECT_FALSE(PackageManager().GetAppStoreVolume(info, "", 0, path));
    EXPECT_FALSE(PackageManager().GetAppStoreVolume(info, "/tmp", 0, path));

    info.install_type = "system";
    EXPECT_TRUE(PackageManager().GetAppStoreVolume(info, "/volume1", 0, path));
    EXPECT_EQ(path, "/usr/local/packages");
    EXPECT_EQ(ErrorOf(PackageManager().GetAppStoreVolume(info, nullptr, kWrapsWithAMargin, path)), 0x2900);
}

// Anyone may take a fixed name in /tmp first, and the name that the folder had before /tmp was emptied.
TEST_F(Volumes, TheSystemsTemporaryFolderMovesToVarWhenTmpIsFullAndHasNoNameThatOthersCanTake)
{
    Shell("mount -o remount,size=50m /tmp && mkdir /tmp/@tmp && chown nobody /tmp/@tmp");
    const auto folderFor = [&](unsigned long long size) {
        return PMSGetSystemTmpDir(size, path) ? path : "none";
    };
    const std::string system = folderFor(kMiB);
    EXPECT_TRUE(system.starts_with("/tmp/@tmp.")) << system;
    EXPECT_EQ(OwnerOf(system), "root:root");
    EXPECT_EQ(ModeOf(system), 0755U);
    EXPECT_EQ(folderFor(kMiB), system);
    EXPECT_EQ(folderFor(45 * kMiB), "/var/tmp");
    EXPECT_EQ(folderFor(kWrapsWithAMargin), "none");
    EXPECT_EQ(QLIBCErrGet(), 0x2900);

    Shell("rm -r " + system + " && mkdir -m 0755 " + system + " && chown nobody " + system);
    const std::string again = folderFor(kMiB);
    EXPECT_TRUE(again.starts_with("/tmp/@tmp.")) << again;
    EXPECT_NE(again, system);
    EXPECT_EQ(OwnerOf(again), "root:root");
    EXPECT_EQ(OwnerOf(system), "nobody:root");
}

} // namespace
} // namespace test
