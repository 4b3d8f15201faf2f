/*
 * Checks the removal of deep trees and the taking of a fixed name at which something else may
 * already stand. MakeNest builds trees deeper than the process may hold descriptors, so code that
 * keeps one open per level fails on them. Several tests list /tmp before and after to show that
 * nothing stays beside the name. The last one makes a file, records its identity and reads it back
 * by path, which must fail once something else stands there.
 */
#include "util/file.h"

#include "support/processes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace test {
namespace {

constexpr rlim_t kDescriptorLimit = 64;

// A nest deeper than this process may hold descriptors, with a file on each level and a link out of it.
void MakeNest(const std::string& path, int depth, uid_t owner = 0)
{
    // The limit applies to the whole process and is not restored, so the removal that follows runs
    // under it too.
    const rlimit limit{kDescriptorLimit, kDescriptorLimit};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    MakeFolder(path);
    util::UniqueFd folder = util::OpenDirectoryAt(AT_FDCWD, path);
    // Each pass replaces the parent's descriptor with the child's, so building 640 levels needs
    // only a few at a time.
    for (int level = 0; level < depth && folder; ++level) {
        // A failed openat gives -1, for which close fails as well, so one assertion covers both
        // calls.
        ASSERT_EQ(close(openat(folder.Get(), "file", O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);
        ASSERT_EQ(symlinkat("/tmp/outside", folder.Get(), "link"), 0);
        ASSERT_EQ(mkdirat(folder.Get(), "d", 0755), 0);
        // The owner's number serves as the group too. The file and link on each level and the
        // innermost folder stay root's.
        ASSERT_EQ(fchown(folder.Get(), owner, owner), 0);
        folder = util::OpenDirectoryAt(folder.Get(), "d");
    }
    ASSERT_TRUE(folder);
}

TEST(RemoveTree, RemovesANestDeeperThanTheDescriptorLimit)
{
    WriteFile("/tmp/outside/keep", "keep");
    const Strings before = List("/tmp");
    // Ten times the limit of 64 makes 640 levels.
    MakeNest("/tmp/nest", 10 * kDescriptorLimit);
    EXPECT_TRUE(util::RemoveTree("/tmp/nest"));
    EXPECT_EQ(List("/tmp"), before);
    EXPECT_EQ(ReadText("/tmp/outside/keep"), "keep");
}

TEST(RemoveTree, RemovesAllButWhatCannotGo)
{
    // A mount point cannot be removed, so it and its parents a/b and a have to stay. The siblings
    // a/c, a/file and d must go all the same, which shows that the removal carries on after a
    // failure.
    Shell("mkdir -p /tmp/tree/a/b/mount /tmp/tree/a/c /tmp/tree/d && touch /tmp/tree/a/file /tmp/tree/d/file "
          "&& "
          "mount -t tmpfs none /tmp/tree/a/b/mount");
    EXPECT_FALSE(util::RemoveTree("/tmp/tree"));
    EXPECT_EQ(Shell("cd /tmp/tree && find . | sort | tr '\\n' ' '"), ". ./a ./a/b ./a/b/mount ");
    Shell("umount /tmp/tree/a/b/mount");
}

TEST(ClaimedName, TakesTheNameFromWhateverStoodThere)
{
    WriteFile("/tmp/outside/keep", "keep");
    Shell("chown -R nobody /tmp/outside");
    const Strings before = List("/tmp");
    for (const char* plant : {"mkdir -p $f/a/b && touch $f/a/b/c", "ln -s /tmp/outside $f",
                              "ln -s /tmp/outside/keep $f", "mkfifo $f", "echo x >$f"}) {
        SCOPED_TRACE(plant);
        // With -h the owner of a link changes and not that of its target.
        Shell(std::string("f=/tmp/name; ") + plant + "; chown -h -R nobody $f");
        ASSERT_TRUE(util::ReclaimOwnFolder("/tmp/name", 0755));
        EXPECT_EQ(OwnerOf("/tmp/name"), "root:root");
        EXPECT_EQ(List("/tmp/name"), Strings{});
        // The rmdir succeeds only on an empty folder, and it frees the name for the second half,
        // which plants the same thing again as root's.
        ASSERT_EQ(rmdir("/tmp/name"), 0);

        Shell(std::string("f=/tmp/name; ") + plant);
        const util::UniqueFd file = util::MakeFileAnew("/tmp/name", 0600, {65534, 65534});
        ASSERT_TRUE(file);
        EXPECT_EQ(OwnerOf("/tmp/name"), "nobody:nogroup");
        EXPECT_EQ(ModeOf("/tmp/name"), 0600U);
        ASSERT_EQ(unlink("/tmp/name"), 0);
        // Nothing stays beside it, and nothing that the names led to changed.
        EXPECT_EQ(List("/tmp"), before);
        EXPECT_EQ(ReadText("/tmp/outside/keep"), "keep");
    }
    MakeNest("/tmp/name", 10 * kDescriptorLimit, 65534);
    EXPECT_TRUE(util::ReclaimOwnFolder("/tmp/name", 0755));
    EXPECT_EQ(List("/tmp/name"), Strings{});
}

TEST(ClaimedName, IsTakenAlsoFromSomeoneWhoTakesItAgainAtOnce)
{
    ChildProcess squatter([] {
        return TryShell("exec setpriv --reuid=nobody --regid=nogroup --clear-groups perl -e "
                        "'while (1) { mkdir q(/tmp/name) }'")
            .status;
    });
    // The rounds start once the other process has made the folder, so the first one already meets
    // a taken name.
    ASSERT_TRUE(WaitUntil([] { return Exists("/tmp/name"); }));
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(util::ReclaimOwnFolder("/tmp/name", 0755));
        EXPECT_EQ(OwnerOf("/tmp/name"), "root:root");
        EXPECT_EQ(ModeOf("/tmp/name"), 0755U);
        // Removing the folder lets the loop of the other process take the name again, so later
        // rounds are contested too.
        ASSERT_EQ(rmdir("/tmp/name"), 0);
    }
}

TEST(ClaimedName, ReadsBackOnlyTheFileThatWasMade)
{
    // The descriptor stays open to the end of the test. That keeps the inode in use, so a copy put
    // at this name cannot get the same number.
    const util::UniqueFd file = util::MakeFileAnew("/tmp/made", 0644);
    const auto made = util::IdentityOf(file.Get());
    ASSERT_TRUE(made);
    ASSERT_TRUE(util::WriteAll(file.Get(), "ours"));
    EXPECT_EQ(util::ReadMadeFile("/tmp/made", *made, 16), "ours");
    // The content has 4 bytes: it fits a limit of 16, while a limit of 2 gives nothing rather than
    // the first 2 bytes.
    EXPECT_EQ(util::ReadMadeFile("/tmp/made", *made, 2), std::nullopt);

    // The swaps build on one another. The first puts the same content and owner there under a new
    // inode, the second gives that copy to nobody, and the third puts a link in its place.
    for (const char* swap : {"cp /tmp/made /tmp/copy && mv /tmp/copy /tmp/made", "chown nobody /tmp/made",
                             "ln -s /tmp/copy /tmp/link && mv /tmp/link /tmp/made"}) {
        Shell(swap);
        errno = 0;
        EXPECT_EQ(util::ReadMadeFile("/tmp/made", *made, 16), std::nullopt) << swap;
        EXPECT_NE(errno, 0) << swap;
    }
}

} // namespace
} // namespace test
