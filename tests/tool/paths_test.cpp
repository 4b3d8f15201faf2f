/*
 * Covers the helpers below the package manager: finding the volume of a package, choosing the
 * default volume, preparing temporary folders, and the small routines that read files, fix script
 * modes and run commands. The tests change real mounts, links, owners and file times, then compare
 * return values with what is on disk. Order matters within a test, since a saved default volume or
 * a mount carries over to the next step.
 */
#include "quorpkg/package_manager.h"
#include "quorpkg/tool.h"
#include "quorpkg/volumes.h"
#include "support/package.h"
#include "support/processes.h"

#include <quor/error.h>

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

// The size of 300 MB leaves enough room for a default volume. One test shrinks it to 199 MB to
// fall below the limit.
void MountSecondVolume()
{
    Shell("mkdir /volume2 && mount -t tmpfs -o size=300m none /volume2");
}

TEST(PackagePaths, FindTheVolumeOfATarget)
{
    // The two lookups disagree by design of the table: for /srv/app the path lookup gives /srv,
    // while the volume lookup fails and leaves its output empty.
    const struct {
        const char* target;
        const char* byPath;
        const char* volume;
    } cases[] = {
        {"/volume2/@appstore/app", "/volume2", "/volume2"},
        {"/usr/local/packages/@appstore/app", "not_volume_path", "/usr/local/packages"},
        {"/srv/app", "/srv", ""},
        {"", "", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.target);
        Shell("rm -rf /var/packages/app");
        if (*each.target != '\0') {
            MakeLink(each.target, "/var/packages/app/target");
            // The link exists but its folder does not yet, and a dangling target counts as no
            // target.
            EXPECT_EQ(PMSGetPackageTarget("app"), "");
            MakeFolder(each.target);
        }
        std::string volume;
        EXPECT_EQ(PMSGetPackageTarget("app"), each.target);
        EXPECT_EQ(PMSGetPackageTargetVolByPath("/var/packages/app"), each.byPath);
        EXPECT_EQ(PMSGetPackageVol("app", volume), *each.volume != '\0');
        EXPECT_EQ(volume, each.volume);
    }
}

TEST(PackagePaths, AnswerOnlyForPlainNames)
{
    TestPackage("app").Place();
    // The option -h dates the link itself instead of the folder it points to. The update date is
    // taken from this link.
    Shell("touch -h -d '2020-02-03 12:00' /var/packages/app/etc");
    EXPECT_TRUE(PMSCheckPackage("app"));
    EXPECT_EQ(PackageManager().getUpdatedAt("app"), "2020/02/03");

    // Resolves to the very folder that answered above, so a refusal can only come from the form of
    // the name.
    const std::string name = "../packages/app";
    std::string path;
    EXPECT_FALSE(PMSCheckPackage(name));
    EXPECT_EQ(PMSGetPackageTarget(name), "");
    EXPECT_FALSE(PMSGetPackageVol(name, path));
    EXPECT_EQ(PackageManager().getUpdatedAt(name), "");
    for (const char* folder : {"", "..", "a/b"}) {
        EXPECT_FALSE(PMSCreateDownloadTmpDir(nullptr, folder, 1, path));
    }
    // The names must be refused before any parent folder is made.
    EXPECT_FALSE(Exists("/volume1/@tmp/@quorpkg"));
}

TEST(DefaultVolume, NeedsAChoiceOfVolumesAndRoom)
{
    std::string volume;
    // With a single volume there is nothing to choose, so saving is refused even for the volume
    // that exists.
    EXPECT_FALSE(PMSSavePackageDefVolPath("/volume1"));
    MountSecondVolume();
    EXPECT_FALSE(PMSGetPackageDefVol(volume));
    EXPECT_TRUE(PMSSavePackageDefVolPath("/volume2"));
    EXPECT_FALSE(PMSSavePackageDefVolPath("/volume3"));
    EXPECT_TRUE(PMSGetPackageDefVol(volume));
    EXPECT_EQ(volume, "/volume2");

    // The choice stays saved, but it is not returned while the volume has too little room.
    Shell("mount -o remount,size=199m /volume2");
    EXPECT_FALSE(PMSGetPackageDefVol(volume));
    // Room is restored first, so that the last refusal is due to the path and not to the size.
    Shell("mount -o remount,size=300m /volume2");
    EXPECT_TRUE(PMSSavePackageDefVolPath("/elsewhere"));
    EXPECT_FALSE(PMSGetPackageDefVol(volume));
}

TEST(DownloadFolder, PrefersTheGivenVolumeAndIsSticky)
{
    MountSecondVolume();
    std::string folder;
    ASSERT_TRUE(PMSCreateDownloadTmpDir("/volume2", "app", 1000, folder));
    EXPECT_EQ(folder, "/volume2/@tmp/@quorpkg/@download/app");
    // The four modes belong to @tmp, @quorpkg, @download and app: each level is made
    // world-writable with the sticky bit, not just the last.
    EXPECT_EQ(Shell("find /volume2/@tmp -printf '%m '"), "1777 1777 1777 1777 ");

    // An unknown volume is no error; another volume with room is used instead.
    ASSERT_TRUE(PMSCreateDownloadTmpDir("/volume3", "app", 1000, folder));
    EXPECT_EQ(folder, "/volume1/@tmp/@quorpkg/@download/app");
    // The largest possible size fits nowhere, so here the call fails rather than falling back.
    EXPECT_FALSE(PMSCreateDownloadTmpDir("/volume2", "app", ~0ULL, folder));

    ASSERT_TRUE(PMSGetListTmpDir(folder));
    EXPECT_EQ(folder, "/var/cache/pkglist.tmp/");
    EXPECT_EQ(ModeOf(folder), 01777U);

    // A file stands where a parent folder is needed, so creation fails and the library error is
    // set.
    EXPECT_FALSE(CreateTmpDir("/etc/passwd/below"));
    EXPECT_EQ(QLIBCErrGet(), 0xA000);
}

TEST(DownloadFolder, IsMadeAnewBelowWhatAnotherUserMade)
{
    // The folder is removed, with all in it, after the download.
    WriteFile("/volume1/photos/keep", "keep");
    // The prepared states are a link at the first level, a link at the second, a foreign owner of
    // the parent and a foreign owner of the package's own folder. In each one the call must
    // succeed with folders of its own.
    for (const char* trap : {"ln -s /volume1 @quorpkg", "mkdir @quorpkg && ln -s /volume1 @quorpkg/@download",
                             "mkdir -p @quorpkg/@download && chown nobody @quorpkg",
                             "mkdir -p @quorpkg/@download/photos && chown nobody @quorpkg/*/photos"}) {
        Shell(std::string("mkdir -p /volume1/@tmp && cd /volume1/@tmp && rm -rf @quorpkg && ") + trap);
        std::string folder;
        EXPECT_TRUE(PMSCreateDownloadTmpDir("/volume1", "photos", 1000, folder)) << trap;
        // Duplicates are collapsed by sort -u, so a single "root" means that all three levels
        // belong to root.
        EXPECT_EQ(Shell("stat -c %U /volume1/@tmp/@quorpkg /volume1/@tmp/@quorpkg/@download " + folder +
                        " | sort -u"),
                  "root")
            << trap;
    }
    // This folder would appear if the first link had been followed. Following the second would
    // have made photos itself the download folder, and its content would go with the cleanup.
    EXPECT_FALSE(Exists("/volume1/@download"));
    EXPECT_EQ(ReadText("/volume1/photos/keep"), "keep");
}

TEST(DownloadFolder, ClearsOldFilesOnlyOnTheSystemPartition)
{
    std::string system;
    ASSERT_TRUE(PMSGetSystemTmpDir(0, system));
    const std::string onVolume = "/volume1/@tmp/@quorpkg/@download";
    const std::string onSystem = system + "/@quorpkg/@download";
    // Both places get the same files, 25 and 23 hours old. The folder other is touched last,
    // because creating a file in it renews its own time.
    for (const std::string& base : {onVolume, onSystem}) {
        MakeFolder(base + "/other");
        Shell("cd " + base +
              " && touch -d '25 hours ago' old other/old other && touch -d '23 hours ago' recent");
    }
    std::string folder;
    ASSERT_TRUE(PMSCreateDownloadTmpDir(nullptr, "app", 1000, folder));
    EXPECT_EQ(List(onVolume), (Strings{"app", "old", "other", "recent"}));

    // With no volume left, the download folder moves to the system partition.
    Shell("umount /volume1");
    ASSERT_TRUE(PMSCreateDownloadTmpDir(nullptr, "app", 1000, folder));
    EXPECT_EQ(folder, onSystem + "/app");
    // Only the file old is gone. The folder other is just as old but is kept, together with the
    // old file in it.
    EXPECT_EQ(List(onSystem), (Strings{"app", "other", "recent"}));
    EXPECT_TRUE(Exists(onSystem + "/other/old"));
}

TEST(ScriptMask, MakesScriptsExecutableButNeverThroughALink)
{
    WriteFile("/tmp/scripts/start-stop-status", "x", 0755);
    WriteFile("/tmp/scripts/postinst", "x", 0644);
    WriteFile("/etc/precious", "x", 0644);
    MakeLink("/etc/precious", "/tmp/scripts/postupgrade");

    // The mask has three bits set, as many as the folder has scripts, with the link among them.
    EXPECT_EQ(PMGetScriptMask("/tmp/scripts"), 0x45);
    // A script that is already executable keeps its mode, one that is not gets 0700, and the file
    // behind the link is not touched.
    EXPECT_EQ(ModeOf("/tmp/scripts/start-stop-status"), 0755U);
    EXPECT_EQ(ModeOf("/tmp/scripts/postinst"), 0700U);
    EXPECT_EQ(ModeOf("/etc/precious"), 0644U);
}

TEST(ReadFile, GivesAllBytesOrTheFirst)
{
    // The length is given because the bytes contain a null character, at which a plain C string
    // would end after "a".
    const std::string bytes("a\0bcd", 5);
    WriteFile("/tmp/file", bytes);
    std::string content;
    unsigned long long length = 0;
    // A maximum of 0 means no limit, 3 gives the first three bytes, and 9 is more than the file
    // holds and gives all 5.
    for (const auto& [maximum, expected] : {std::pair{0U, 5U}, {3U, 3U}, {9U, 5U}}) {
        EXPECT_TRUE(PMReadFile("/tmp/file", maximum, content, &length));
        EXPECT_EQ(content, bytes.substr(0, expected));
        EXPECT_EQ(length, expected);
    }
    EXPECT_FALSE(PMReadFile("/tmp/absent", 0, content, nullptr));
    EXPECT_FALSE(PMReadFile(nullptr, 0, content, nullptr));
    // Failed reads leave the content of the last successful one.
    EXPECT_EQ(content, bytes);
}

TEST(RunCommand, TellsAnExitStatusFromAKill)
{
    std::string output = "old";
    // A shell reports 137 for a child killed by signal 9 (128 + 9). Here it is a real exit status
    // and must be returned as it is, while the actual kill below gives -1.
    EXPECT_EQ(RunCommand("/bin/sh", output, {"sh", "-c", "echo out; echo err >&2; exit 137", nullptr}), 137);
    // The old text is replaced rather than extended, and the error stream is not captured.
    EXPECT_EQ(output, "out\n");
    EXPECT_EQ(RunCommand("/bin/sh", output, {"sh", "-c", "kill -9 $$", nullptr}), -1);
    EXPECT_EQ(RunCommand("/absent", output, {"absent", nullptr}), -1);
}

} // namespace
} // namespace test
