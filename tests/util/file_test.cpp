/*
 * Checks the file helpers against real links, pipes, owners and mounts, mostly set up by shell
 * commands under /tmp and /volume1. The set-up changes owners and mounts file systems, so it needs
 * root, and it uses fixed paths that must be free when a test starts. A check of the returned
 * value is often followed by one of errno or of the disk, because a refusal must also give its
 * cause or leave things as they were.
 */
#include "util/file.h"

#include "support/processes.h"
#include "util/json.h"
#include "util/path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>

namespace test {
namespace {

TEST(PlainName, IsOnePathComponentThatShowsAsItself)
{
    // The explicit length 3 keeps the null byte, at which a plain literal would end. The bytes C2
    // 9B are the control character U+009B in UTF-8, refused although the encoding is valid. A name
    // may have 255 bytes but not 256, and a dot may end it but not begin it.
    for (const std::string& name :
         Strings{"", ".", "..", "a/b", "/", "a/", std::string("a\0b", 3), "..a", ".hidden", "line\nbreak",
                 "a\rb", "tab\t", "\x1b[2J", "del\x7f", "c1\xC2\x9b", std::string(256, 'a')}) {
        EXPECT_FALSE(util::IsPlainName(name)) << name;
    }
    for (const std::string& name :
         Strings{"a b", "app-1.0_x86", "caf\xC3\xA9", "\xC2\xA0nbsp", "a.", std::string(255, 'a')}) {
        EXPECT_TRUE(util::IsPlainName(name)) << name;
    }
}

TEST(ReadRegularFile, NeitherFollowsALinkNorWaitsForAPipe)
{
    Shell("mkdir /tmp/real && cd /tmp/real && printf text >file && ln -s file link && mkfifo pipe && "
          "ln -s real /tmp/parent");
    // A link among the folders of the path is followed; the refusal below concerns the last
    // component.
    EXPECT_EQ(util::ReadRegularFile("/tmp/parent/file"), "text");
    // A plain blocking open of the pipe would hang here for want of a writer, and reading
    // /dev/zero would never reach an end.
    for (const char* path : {"/tmp/real/link", "/tmp/real/pipe", "/tmp/real", "/dev/zero", "/tmp/missing"}) {
        EXPECT_EQ(util::ReadRegularFile(path), std::nullopt) << path;
    }
}

TEST(RootOnlyFile, IsNothingThatAnotherAccountCouldHaveWritten)
{
    // Each name breaks one condition: another owner, write permission for group or others, a
    // second hard link, a link as the file or on the way to it, a folder instead of a file, or a
    // parent folder that others may write to.
    Shell("mkdir -p /tmp/tree/sub /tmp/tree/open /tmp/outside && cd /tmp/tree && printf root >root && "
          "printf sub >sub/root && touch owned grouped shared named open/root && chown nobody owned && "
          "chmod 664 grouped && chmod 646 shared && chmod 777 open && ln named /tmp/outside/second && "
          "ln -s root link && ln -s /etc/passwd escape && ln -s /tmp/outside sub/away && printf x "
          ">/tmp/outside/file "
          "&& ln -s /tmp/tree /tmp/linked");
    EXPECT_TRUE(util::OpenRootOnlyFile("/tmp/tree", "/tmp/tree/root"));
    // The tree may itself be reached through a link; links below it are what the cases after this
    // refuse.
    EXPECT_TRUE(util::OpenRootOnlyFile("/tmp/linked", "/tmp/linked/sub/root"));
    for (const char* name :
         {"owned", "grouped", "shared", "named", "link", "escape", "sub/away/file", "sub", "open/root"}) {
        // Clearing errno first proves that the refusal set it, not an earlier call.
        errno = 0;
        EXPECT_FALSE(util::OpenRootOnlyFile("/tmp/tree", std::string("/tmp/tree/") + name)) << name;
        EXPECT_NE(errno, 0) << name;
    }
}

TEST(RootOnlyFile, IsNoneThatTheAccountCouldHaveMovedToItsName)
{
    // Both files are root's, but the folder is the account's, which may rename one onto the other's name.
    Shell("mkdir -p /tmp/tree/etc && printf settings >/tmp/tree/etc/log.conf && printf 'rm -rf /' "
          ">/tmp/tree/etc/tool && chown nobody /tmp/tree/etc && setpriv --reuid=nobody --regid=nogroup "
          "--clear-groups mv /tmp/tree/etc/tool /tmp/tree/etc/log.conf");
    // The file at this name is root's with a sound mode, so a check of the file alone would accept
    // it. The refusal has to come from the owner of the folder.
    errno = 0;
    EXPECT_FALSE(util::OpenRootOnlyFile("/tmp/tree", "/tmp/tree/etc/log.conf"));
    EXPECT_EQ(errno, EPERM);
    // Nor when the account swaps its folder for a link to root's folder of the same tree.
    Shell("mkdir /tmp/tree/root && printf 'rm -rf /' >/tmp/tree/root/log.conf && chown nobody /tmp/tree && "
          "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'mv /tmp/tree/etc /tmp/tree/old && "
          "ln -s root /tmp/tree/etc'");
    EXPECT_FALSE(util::OpenRootOnlyFile("/tmp/tree", "/tmp/tree/etc/log.conf"));
}

TEST(SaveFile, TakesOverOnlyTheModeOfTheWritersOwnFile)
{
    Shell("cd /volume1 && touch own foreign victim && chmod 640 own && chmod 666 foreign victim && "
          "chown nobody foreign && ln -s victim link");
    // Root's own file keeps 0640, while nobody's file gives up its 0666 for the default 0644. The
    // link is replaced by a regular file and not written through, which is why victim is still
    // empty at the end.
    for (const auto& [name, mode] :
         {std::pair{"own", 0640U}, {"foreign", 0644U}, {"link", 0644U}, {"new", 0644U}}) {
        const std::string path = std::string("/volume1/") + name;
        ASSERT_TRUE(util::SaveFile(path, "saved"));
        EXPECT_EQ(ModeOf(path), mode) << name;
        EXPECT_EQ(OwnerOf(path), "root:root") << name;
    }
    EXPECT_EQ(ReadText("/volume1/victim"), "");
}

TEST(SaveFile, KeepsTheOldContentOnAFullVolume)
{
    Shell("mount -o remount,size=16k /volume1");
    WriteFile("/volume1/state", "old");
    // The content is 65536 bytes on a volume of 16 KiB, so the write runs out of space midway.
    EXPECT_FALSE(util::SaveFile("/volume1/state", std::string(1 << 16, 'x')));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(ReadText("/volume1/state"), "old");
    // The listing shows that no partly written file stays beside the old one.
    EXPECT_EQ(List("/volume1"), Strings{"state"});
}

TEST(OwnFolder, IsNeitherALinkNorAnotherUsers)
{
    Shell("cd /tmp && ln -s /etc link && install -d -o nobody foreign");
    EXPECT_FALSE(util::MakeOwnFolder("/tmp/link", 0755));
    EXPECT_FALSE(util::MakeOwnFolder("/tmp/foreign", 0755));
    // The mode must come out exactly. A umask of 022 would turn the 01777 given to mkdir into
    // 01755.
    EXPECT_TRUE(util::MakeOwnFolder("/tmp/new", 01777));
    EXPECT_EQ(ModeOf("/tmp/new"), 01777U);
}

// A folder of more entries than one read of the folder returns, read once to its end before: every entry
// comes once, from the start, with its type, and a visit that stops ends the walk.
TEST(ForEachEntry, GivesEveryEntryOnceFromTheStartUntilTheVisitStops)
{
    constexpr int kFiles = 1500;
    Shell("mkdir -p /tmp/many/sub && cd /tmp/many && for i in $(seq 1 " + std::to_string(kFiles) +
          "); do : >file-with-a-long-name-to-fill-the-listing-$i; done");
    const util::UniqueFd folder = util::OpenDirectoryAt(AT_FDCWD, "/tmp/many");
    ASSERT_TRUE(folder);
    // The extra entry is the folder sub. This call also leaves the descriptor read to its end, so
    // the walk below has to rewind it.
    ASSERT_EQ(util::ListDirectory(folder.Get())->size(), kFiles + 1);

    std::set<std::string> seen;
    int files = 0;
    EXPECT_TRUE(util::ForEachEntry(folder.Get(), [&](const char* name, unsigned char type) {
        // The insertion reports false for a name that was seen before, so a repeated entry fails
        // here.
        EXPECT_TRUE(seen.insert(name).second) << name;
        files += type == DT_REG;
        EXPECT_EQ(type == DT_DIR, std::string(name) == "sub") << name;
        return true;
    }));
    EXPECT_EQ(seen.size(), kFiles + 1);
    EXPECT_EQ(files, kFiles);
    EXPECT_FALSE(seen.contains(".") || seen.contains(".."));

    int visited = 0;
    // A walk that the visitor stops returns false just as a failed one does, and errno tells them
    // apart. It is preset to a wrong value so that the 0 below proves that the walk cleared it.
    errno = EBADF;
    // The visitor returns true for entries one and two and false at the third, so visited ends at
    // 3.
    EXPECT_FALSE(util::ForEachEntry(folder.Get(), [&](const char*, unsigned char) { return ++visited < 3; }));
    EXPECT_EQ(visited, 3);
    EXPECT_EQ(errno, 0);
    EXPECT_FALSE(util::ForEachEntry(-1, [](const char*, unsigned char) { return true; }));
    EXPECT_EQ(errno, EBADF);
}

TEST(RemoveTree, FollowsNoLink)
{
    WriteFile("/volume1/data/precious", "");
    // One link lies deep inside the tree and the other is itself the path to remove. In both cases
    // the link goes and its target stays.
    MakeLink("/volume1/data", "/tmp/tree/deep/link");
    MakeLink("/volume1/data", "/tmp/link");
    EXPECT_TRUE(util::RemoveTree("/tmp/tree"));
    EXPECT_TRUE(util::RemoveTree("/tmp/link"));
    EXPECT_FALSE(Exists("/tmp/tree"));
    EXPECT_FALSE(Exists("/tmp/link"));
    EXPECT_TRUE(Exists("/volume1/data/precious"));
}

// What a tree holds, as a move must keep it: each name's kind, mode, owner, modification time and link
// target.
std::string Described(const std::string& tree)
{
    // The sort is needed because find lists entries in the order of the file system, which may
    // differ between source and copy. %T@ prints the time with its fraction.
    return Shell("cd " + tree + " && find . -printf '%p %y %m %u:%g %T@ %s %l\\n' | sort");
}

// /tmp and /volume1 are file systems of their own, so the move is a copy that keeps what a rename would.
TEST(MoveTree, KeepsOwnersModesTimesAndLinksAcrossFileSystems)
{
    // The mode 04750 carries the setuid bit, which Linux clears when an executable's owner is set.
    // A copy therefore has to set the owner before the mode.
    WriteFile("/tmp/from/scripts/start", "#!/bin/sh\n", 04750);
    WriteFile("/tmp/from/conf/privilege", "{}", 0600);
    MakeLink("../conf/privilege", "/tmp/from/scripts/link");
    // With -h touch dates the link itself, not its target. The half second shows up a copy that
    // keeps whole seconds only.
    Shell("chown -R nobody:nogroup /tmp/from/conf && chmod 04750 /tmp/from/scripts/start && "
          "touch -h -d @1000000000.5 /tmp/from/scripts/link /tmp/from/scripts/start /tmp/from/conf");
    const std::string before = Described("/tmp/from");

    ASSERT_TRUE(util::MoveTree("/tmp/from", "/volume1/to"));
    EXPECT_EQ(Described("/volume1/to"), before);
    EXPECT_FALSE(Exists("/tmp/from"));
}

// A move that cannot be whole leaves the source as it was and nothing of a copy, and never replaces what
// stands at the destination.
TEST(MoveTree, FailsWholeWithTheCause)
{
    // The set-up command runs after the source tree is made, since two of the rows add something
    // to that tree. The error is the errno expected from the move.
    struct Case {
        const char* what;
        const char* setUp;
        const char* destination;
        int error;
    };
    const Case cases[] = {
        {"destination taken", "mkdir -p /volume1/to && echo kept >/volume1/to/own", "/volume1/to", EEXIST},
        {"a pipe in the tree", "mkfifo /tmp/from/conf/pipe", "/volume1/to", EINVAL},
        {"a full destination",
         "mkdir /volume1/small && mount -t tmpfs -o size=16k small /volume1/small && "
         "head -c 64k /dev/zero >/tmp/from/big",
         "/volume1/small/to", ENOSPC},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        WriteFile("/tmp/from/conf/privilege", "{}", 0600);
        Shell(row.setUp);
        // Both sides are recorded before the move and compared after it. A destination that does
        // not exist is recorded through the error text of ls, and "|| true" stops its status from
        // failing the command.
        const std::string source = Described("/tmp/from");
        const std::string standing =
            Shell("ls -A " + util::DirName(row.destination) + "; ls -A " + row.destination + " 2>&1 || true");

        errno = 0;
        EXPECT_FALSE(util::MoveTree("/tmp/from", row.destination));
        EXPECT_EQ(errno, row.error);
        EXPECT_EQ(Described("/tmp/from"), source);
        EXPECT_EQ(
            Shell("ls -A " + util::DirName(row.destination) + "; ls -A " + row.destination + " 2>&1 || true"),
            standing);
        // Later rows build the same source and need /volume1/to to be free. The small mount stays,
        // which matters to no other row as its row is the last.
        Shell("rm -rf /tmp/from /volume1/to");
    }
}

TEST(TypedRead, GivesNothingWhereTheLibraryWouldThrow)
{
    // JsonCpp throws when nesting passes its stack limit, and also when a key is looked up in an
    // array. A number converts to text but an object does not, and 4294967296 is 2 to the 32nd,
    // too large for an int.
    EXPECT_EQ(util::ParseJson(std::string(5000, '[')), std::nullopt);
    EXPECT_TRUE(util::Member(J("[1]"), "key").isNull());
    EXPECT_EQ(util::AsString(J("{}")), std::nullopt);
    EXPECT_EQ(util::AsString(J("12")), "12");
    EXPECT_EQ(util::AsInt(J("4294967296")), std::nullopt);
}

} // namespace
} // namespace test
