/*
 * Drives the media-index worker through ResourceDriver and checks two things: the registration
 * folder of a package and the state of the three media daemons. Install and removal timings write
 * and delete the registration, while startup and halt act on the daemons. TakeReloads() empties
 * the record it reads, so an expectation on reloads covers what happened since the previous call.
 */
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kRegistration = "/usr/quor/etc/quorindex/packages/photos";

// The payload says ENABLED="yes", so a registration that reads "no" was rewritten by the worker
// and not merely copied.
ResourceDriver Media(const std::string& name)
{
    return {TestPackage(name)
                .Payload("index/INFO", "KIND=\"photo\"\nENABLED=\"yes\"\n")
                .Payload("lib/index.so", ""),
            "media-index", R"({"info-relpath": "index/INFO", "plugin-relpath": "lib/index.so"})"};
}

// systemctl is-active exits non-zero for a unit that is not active, so the exit status is ignored
// and only the printed state counts.
Strings DaemonStates()
{
    return {TryShell("systemctl is-active quorindexd").output,
            TryShell("systemctl is-active quormkthumbd").output,
            TryShell("systemctl is-active quormkflvd").output};
}

std::string TakeReloads()
{
    // The touch lets the read succeed when nothing was reloaded, and xargs without a command joins
    // the lines with single spaces.
    return Shell("touch /run/quorindex.reloads; xargs </run/quorindex.reloads; rm /run/quorindex.reloads");
}

TEST(MediaIndex, TheRegistrationStartsDisabledAndOutlastsAnUpgrade)
{
    auto photos = Media("photos");
    ASSERT_TRUE(photos.Acquire(TIMING_POSTINST));
    ASSERT_TRUE(photos.Release(TIMING_PREUNINST, QUORPackageTool::kTypeUpgrade));
    EXPECT_EQ(ReadText(kRegistration + "/INFO"), "KIND=\"photo\"\nENABLED=\"no\"\n");
    ASSERT_TRUE(photos.Acquire(TIMING_POSTINST, QUORPackageTool::kTypeUpgrade));
    EXPECT_EQ(TargetOf(kRegistration + "/index.so"), "");
    EXPECT_EQ(ModeOf(kRegistration + "/index.so"), 0755U);

    ASSERT_TRUE(photos.Release(TIMING_PREUNINST));
    EXPECT_FALSE(Exists(kRegistration));
    EXPECT_TRUE(Exists(photos.Target("lib/index.so")));
}

TEST(MediaIndex, FailsWhenAFileIsRefusedOrACommandFails)
{
    auto photos = Media("photos");
    // A link out of the package, for the request below that names it as its INFO.
    MakeLink("/etc/shadow", photos.Target("secret"));
    ASSERT_TRUE(photos.Acquire(TIMING_POSTINST));
    // A folder with something in it cannot be replaced by a file. The last request is the one that
    // succeeded above, so only this obstacle makes it fail.
    Shell("rm " + kRegistration + "/index.so");
    MakeFolder(kRegistration + "/index.so/in-the-way");
    for (const char* request : {
             R"({"info-relpath": "secret"})",
             R"({"info-relpath": "index"})",
             R"({"info-relpath": "index/INFO", "plugin-relpath": []})",
             R"({"info-relpath": "index/INFO", "plugin-relpath": "gone.so"})",
             R"({"info-relpath": "index/INFO", "plugin-relpath": "lib/index.so"})",
         }) {
        photos.SetRequest(J(request));
        EXPECT_FALSE(photos.Acquire(TIMING_POSTINST)) << request;
    }
    // A mount point cannot be deleted, so the removal of the registration fails.
    MountVolume(kRegistration, "size=1m");
    EXPECT_FALSE(photos.Release(TIMING_PREUNINST));
}

TEST(MediaIndex, LeavesARegistrationThatIsNotThePackagesAsItIs)
{
    // The folder exists before any package asks for it, so it belongs to none: the install is
    // refused, and the removal succeeds without touching it.
    const std::string other = "/usr/quor/etc/quorindex/packages/music";
    MakeFolder(other);
    WriteFile(other + "/INFO", "KIND=\"music\"\n");
    auto music = Media("music");
    EXPECT_FALSE(music.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(music.Release(TIMING_PREUNINST));
    EXPECT_EQ(ReadText(other + "/INFO"), "KIND=\"music\"\n");
}

TEST(MediaIndex, TheDaemonsRunWhileAnyMediaPackageDoes)
{
    auto photos = Media("photos");
    auto music = Media("music");
    ASSERT_TRUE(photos.Acquire(TIMING_POSTINST) && music.Acquire(TIMING_POSTINST));

    ASSERT_TRUE(photos.Acquire(TIMING_STARTUP));
    EXPECT_EQ(DaemonStates(), Strings(3, "active"));

    // With one daemon down, the next package's start must bring it back. That one is started and
    // the two still running are reloaded, so the record names just those two.
    Shell("systemctl stop quormkthumbd");
    ASSERT_TRUE(music.Acquire(TIMING_STARTUP));
    EXPECT_EQ(DaemonStates(), Strings(3, "active"));
    EXPECT_EQ(TakeReloads(), "quorindexd quormkflvd");

    // A halt while photos still runs does not revive a stopped daemon, and it reloads quorindexd
    // alone.
    Shell("systemctl stop quormkthumbd");
    ASSERT_TRUE(music.Release(TIMING_HALT));
    EXPECT_EQ(DaemonStates(), (Strings{"active", "inactive", "active"}));
    EXPECT_EQ(TakeReloads(), "quorindexd");

    ASSERT_TRUE(photos.Release(TIMING_HALT));
    EXPECT_EQ(DaemonStates(), Strings(3, "inactive"));
    ASSERT_TRUE(photos.Acquire(TIMING_STARTUP));
    EXPECT_EQ(DaemonStates(), Strings(3, "active"));
}

TEST(MediaIndex, AStartNeedsACountFromTheManagerButAStopDoesNot)
{
    auto photos = Media("photos");
    ASSERT_TRUE(photos.Acquire(TIMING_POSTINST));
    for (const char* manager : {"exit 0", "kill -9 $$"}) {
        SCOPED_TRACE(manager);
        WriteScript("/usr/quor/bin/quorindex_mgr", manager);
        EXPECT_FALSE(photos.Acquire(TIMING_STARTUP));
        EXPECT_TRUE(photos.Release(TIMING_HALT));
    }
    // Without an info-relpath the start succeeds although the manager still fails, and no daemon
    // is started.
    photos.SetRequest(J(R"({"plugin-relpath": "lib/index.so"})"));
    EXPECT_TRUE(photos.Acquire(TIMING_STARTUP));
    EXPECT_EQ(DaemonStates(), Strings(3, "inactive"));
}

} // namespace
} // namespace test
