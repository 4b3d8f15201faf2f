#include "quorpkg/fhs.h"
#include "quorpkg/files.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;

TEST(Files, AgeAndEmptiness)
{
    Shell("cd /tmp; echo x >old; touch -d '-100 sec' old; touch -d '+1 day' future; ln -s nowhere dangling");
    EXPECT_TRUE(IsFileLastModifiedInSeconds("/tmp/old", 1000));
    EXPECT_FALSE(IsFileLastModifiedInSeconds("/tmp/old", 100));
    EXPECT_TRUE(IsFileLastModifiedInSeconds("/tmp/future", 0));
    EXPECT_FALSE(IsFileEmpty("/tmp/old"));
    EXPECT_TRUE(IsFileEmpty("/tmp/future"));

    EXPECT_FALSE(IsFileExists("/tmp/dangling"));
    EXPECT_TRUE(IsFileEmpty("/tmp/dangling"));
    EXPECT_EQ(GetFileLastModifiedTime("/tmp/dangling"), -1);
    EXPECT_FALSE(IsFileLastModifiedInSeconds("/tmp/dangling", std::numeric_limits<long>::max()));
}

TEST(Files, ListsAreAppendedTo)
{
    Shell("mkdir -p /tmp/d/folder; cd /tmp/d; touch file; ln -s file link; ln -s nowhere dangling; mkfifo "
          "pipe");
    Strings paths{"earlier"};
    EXPECT_FALSE(GetRegularFilePathsInDirectory("/tmp/missing", paths));
    EXPECT_TRUE(GetRegularFilePathsInDirectory("/tmp/d/", paths));
    EXPECT_TRUE(Glob("/tmp/d/f*", paths));
    EXPECT_TRUE(Glob("/tmp/d/none*", paths));
    EXPECT_EQ(paths, (Strings{"earlier", "/tmp/d/file", "/tmp/d/link", "/tmp/d/file", "/tmp/d/folder",
                              "/tmp/d/none*"}));
}

TEST(Files, FindsTheFirstLineWithAPlainText)
{
    WriteFile("/tmp/text", "one\na.c first\na.c last");
    std::string line;
    EXPECT_TRUE(GetFileLineByPattern("/tmp/text", "a.c", line));
    EXPECT_FALSE(GetFileLineByPattern("/tmp/text", "o.e", line));
    EXPECT_EQ(line, "a.c first");
    EXPECT_TRUE(IsFileContains("/tmp/text", "last"));
    EXPECT_FALSE(IsFileContains("/tmp/missing", ""));
}

TEST(Files, FlushingTriesEveryPath)
{
    SystemLog log;
    WriteFile("/tmp/file", "x");
    EXPECT_TRUE(FsyncFiles({"/tmp/file"}));
    EXPECT_TRUE(FsyncDirectories({"/tmp"}));
    EXPECT_FALSE(FsyncFiles({"/tmp/missing", "/tmp/missing too", "/tmp/file"}));
    EXPECT_TRUE(log.Contains("Failed to open file, path=[/tmp/missing too]"));
}

TEST(Files, TemporaryNamesAreUniqueAndLieOnlyInRootsOwnFolder)
{
    std::string first;
    std::string second;
    ASSERT_TRUE(GetSystemTmpDirectory("x", first) && GetSystemTmpDirectory("x", second));
    EXPECT_TRUE(first.starts_with("/run/quorpkg/tmp/x."));
    EXPECT_NE(first, second);
    EXPECT_EQ(ModeOf(first), 0755U);
    EXPECT_EQ(ModeOf("/run/quorpkg/tmp"), 0755U);
    ASSERT_TRUE(CreateTempFile(first + "/file", second));
    EXPECT_EQ(ModeOf(second), 0600U);

    // Only root can have made the folder; one that is another's, or a link, is none of root's, and nothing is
    // made through it.
    const Strings home = List("/root");
    for (const char* plant :
         {"chown nobody /run/quorpkg/tmp", "rm -r /run/quorpkg/tmp; ln -s /root /run/quorpkg/tmp"}) {
        SCOPED_TRACE(plant);
        Shell(plant);
        first.clear();
        EXPECT_FALSE(GetSystemTmpDirectory("x", first));
        EXPECT_EQ(first, "");
        Shell("rm -r /run/quorpkg/tmp");
    }
    EXPECT_EQ(List("/root"), home);
}

TEST(PackageFolders, AreTheLinksOfAnInstalledPackageAsStored)
{
    using namespace QUORPackageFHS;
    MakeLink("/volume2/@appstore/usr/local/packages", "/var/packages/demo/target");
    MakeFolder("/var/packages/demo/conf");
    std::string path;
    EXPECT_FALSE(IsInstalled("demo") || GetRealTargetPath("demo", path) || GetRealConfPath("demo", path));

    WriteFile("/var/packages/demo/INFO", "");
    for (const auto& [link, get] :
         std::map<std::string, decltype(&GetRealEtcPath)>{{"etc", GetRealEtcPath},
                                                          {"var", GetRealVarPath},
                                                          {"home", GetRealHomePath},
                                                          {"tmp", GetRealTmpPath}}) {
        EXPECT_FALSE(get("demo", path));
        MakeLink("../" + link, "/var/packages/demo/" + link);
        EXPECT_TRUE(get("demo", path));
        EXPECT_EQ(path, "../" + link);
    }
    EXPECT_TRUE(GetRealConfPath("demo", path));
    EXPECT_EQ(path, "/var/packages/demo/conf");
    EXPECT_TRUE(GetInstalledVolumePath("demo", path));
    EXPECT_EQ(path, "/volume2");
    EXPECT_TRUE(IsInstalledOnVolume("demo") && !IsInstalledOnRoot("demo"));
    EXPECT_FALSE(IsInstalled("../packages/demo"));

    Shell("ln -sfn /usr/local/packages/@appstore/demo /var/packages/demo/target");
    EXPECT_TRUE(IsInstalledOnRoot("demo") && !IsInstalledOnVolume("demo"));
    EXPECT_FALSE(GetInstalledVolumePath("demo", path));
    Shell("cd /var/packages/demo; rm target; mkdir target");
    EXPECT_FALSE(IsInstalledOnRoot("demo") || IsInstalledOnVolume("demo"));
}

} // namespace
} // namespace test
