/*
 * Checks that a sweep of a folder by name prefix removes abandoned files and folders, but neither
 * those still held by their maker nor links and pipes.
 */
#include "util/temporary.h"

#include "support/processes.h"
#include "util/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>

namespace test {
namespace {

TEST(Leftovers, GoWithoutFollowingALinkAndStayWhileTheirMakerHoldsThem)
{
    Shell("mkdir -p /tmp/left/.t.folder /tmp/outside && touch /tmp/outside/keep /tmp/left/.t.file "
          "/tmp/left/.x && "
          "ln -s /tmp/outside /tmp/left/.t.folder/link && ln -s /tmp/outside /tmp/left/.t.link && "
          "mkfifo /tmp/left/.t.pipe");
    // The call puts the real name in place of the X's in this string, so the expected list below
    // can use it.
    std::string file = "/tmp/left/.t.XXXXXX";
    const util::UniqueFd heldFile = util::MakeHeldFile(file);
    std::string folder = "/tmp/left/.t.XXXXXX";
    ASSERT_TRUE(heldFile && util::MakeHeldFolder(folder, 0700));

    const util::UniqueFd left = util::OpenDirectoryAt(AT_FDCWD, "/tmp/left");
    util::SweepLeftovers(left.Get(), ".t.");
    // Only .x lacks the prefix. Sorting is needed because the made names vary.
    Strings kept = {".t.link", ".t.pipe", ".x", util::BaseName(file), util::BaseName(folder)};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(List("/tmp/left"), kept);
    EXPECT_TRUE(Exists("/tmp/outside/keep"));
    EXPECT_TRUE(util::IsWithinHeldFolder(folder + "/conf/record"));
    // The folder's name is a mere prefix of this path, so the comparison has to end at a slash.
    EXPECT_FALSE(util::IsWithinHeldFolder(folder + "-not/record"));
}

} // namespace
} // namespace test
