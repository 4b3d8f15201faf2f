#include "support/resources.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace test {
namespace {

ResourceDriver Linker(const std::string& request)
{
    return {TestPackage("demo").Payload("bin/a", "").Payload("bin/b", "").Payload("sbin/a", ""),
            "usr-local-linker", request};
}

TEST(UsrLocalLinker, LinksWhatMatchesInsideThePackageWhileItRuns)
{
    auto linker = Linker(
        R"({"bin": ["bin/*", 5, "", "sbin/a", "../../../../etc/pass*", "out"], "etc": ["later.conf"]})");
    MakeLink("/etc/shadow", linker.Target("out"));
    WriteFile("/usr/local/bin/b", "in the way");

    // A name that is someone else's stays theirs; the package's own links it replaces.
    ASSERT_TRUE(linker.Acquire(TIMING_STARTUP));
    EXPECT_EQ(linker.Own(), J(R"({"links": ["/usr/local/bin/a", "/usr/local/bin/a",
                                            "/usr/local/etc/later.conf"]})"));
    EXPECT_EQ(TargetOf("/usr/local/bin/a"), linker.Target("sbin/a"));
    EXPECT_EQ(ReadText("/usr/local/bin/b"), "in the way");
    EXPECT_EQ(TargetOf("/usr/local/etc/later.conf"), linker.Target("later.conf"));

    EXPECT_TRUE(linker.Release(TIMING_HALT));
    EXPECT_FALSE(Exists("/usr/local/bin/a") || Exists("/usr/local/etc/later.conf"));
    EXPECT_EQ(ReadText("/usr/local/bin/b"), "in the way");
    EXPECT_EQ(linker.Own(), J("{}"));
}

TEST(UsrLocalLinker, TakesBackItsLinksWhenALaterOneFails)
{
    auto linker = Linker(R"({"bin": ["bin/a"], "lib": "bin/b"})");
    EXPECT_FALSE(linker.Acquire(TIMING_STARTUP));
    EXPECT_FALSE(Exists("/usr/local/bin/a"));
}

TEST(UsrLocalLinker, RemovesNothingOutsideItsFolders)
{
    auto linker = Linker("{}");
    WriteFile("/tmp/keep", "");
    WriteFile("/usr/local/lib/sub/keep", "");
    linker.SetOwn(
        J(R"({"links": ["/tmp/keep", "/usr/local/lib/../../../tmp/keep", "/usr/local/lib/sub/keep", 5]})"));
    EXPECT_TRUE(linker.Release(TIMING_HALT));
    EXPECT_TRUE(Exists("/tmp/keep") && Exists("/usr/local/lib/sub/keep"));

    linker.SetOwn(J(R"({"links": "/tmp/keep"})"));
    EXPECT_FALSE(linker.Release(TIMING_HALT));
}

TEST(UsrLocalLinker, CannotTakeThePlaceOfAFolderThatRootWritesTo)
{
    for (const std::string folder : {"logrotate.d", "services.d", "syslog-ng"}) {
        ResourceDriver driver(TestPackage(folder), "usr-local-linker", R"({"etc": [")" + folder + R"("]})");
        driver.Acquire(TIMING_STARTUP);
        EXPECT_TRUE(
            std::filesystem::is_directory(std::filesystem::symlink_status("/usr/local/etc/" + folder)))
            << folder;
    }
}

} // namespace
} // namespace test
