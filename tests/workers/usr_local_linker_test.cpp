#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace test {
namespace {

ResourceDriver Linker(const std::string& request)
{
    return {TestPackage("demo")
                .Payload("bin/a", "")
                .Payload("bin/b", "")
                .Payload("sbin/a", "")
                .Payload("etc/demo.conf", ""),
            "usr-local-linker", request};
}

TEST(UsrLocalLinker, LinksWhatMatchesInsideThePackageWhileItRuns)
{
    auto linker = Linker(R"({"bin": ["bin/*", 5, "", "sbin/a", "../../../../etc/pass*", "out"],
                             "etc": ["later.conf", "etc/*"]})");
    MakeLink("/etc/shadow", linker.Target("out"));

    // The package's own links it replaces; a name that leads to no file yet it leaves alone.
    ASSERT_TRUE(linker.Acquire(TIMING_STARTUP));
    EXPECT_EQ(linker.Own(), J(R"({"links": ["/usr/local/bin/a", "/usr/local/bin/b", "/usr/local/bin/a",
                                            "/usr/local/etc/demo.conf"]})"));
    EXPECT_EQ(TargetOf("/usr/local/bin/a"), linker.Target("sbin/a"));
    EXPECT_EQ(TargetOf("/usr/local/etc/demo.conf"), linker.Target("etc/demo.conf"));
    EXPECT_FALSE(Exists("/usr/local/etc/later.conf"));

    EXPECT_TRUE(linker.Release(TIMING_HALT));
    EXPECT_FALSE(Exists("/usr/local/bin/a") || Exists("/usr/local/bin/b") ||
                 Exists("/usr/local/etc/demo.conf"));
    EXPECT_EQ(linker.Own(), J("{}"));
}

// A command's name is the system's or the package's that linked it first: what stands there stays, the
// request is refused, and no release of the package's removes it.
TEST(UsrLocalLinker, RefusesACommandNameThatItDidNotLink)
{
    ResourceDriver other(TestPackage("other").Payload("bin/b", ""), "usr-local-linker",
                         R"({"bin": ["bin/b"]})");
    const std::vector<std::pair<std::string, std::function<void()>>> inTheWay = {
        {"the system's file", [] { WriteFile("/usr/local/bin/b", "the system's"); }},
        {"the system's link", [] { MakeLink("/usr/bin/true", "/usr/local/bin/b"); }},
        {"another package's link", [&other] { ASSERT_TRUE(other.Acquire(TIMING_STARTUP)); }},
    };
    for (const auto& [whose, place] : inTheWay) {
        SCOPED_TRACE(whose);
        place();
        const std::string before = TargetOf("/usr/local/bin/b") + ReadText("/usr/local/bin/b");
        auto linker = Linker(R"({"bin": ["bin/a", "bin/b"]})");
        SystemLog log;
        EXPECT_FALSE(linker.Acquire(TIMING_STARTUP));
        EXPECT_TRUE(log.Contains("Refused usr-local-link /usr/local/bin/b for demo"));
        EXPECT_FALSE(Exists("/usr/local/bin/a"));
        linker.SetOwn(J(R"({"links": ["/usr/local/bin/b"]})"));
        EXPECT_TRUE(linker.Release(TIMING_HALT));
        EXPECT_EQ(TargetOf("/usr/local/bin/b") + ReadText("/usr/local/bin/b"), before);
        other.Release(TIMING_HALT);
        unlink("/usr/local/bin/b");
    }
}

// Its account may rewrite the file of any package's link, or put a folder in its place: the system's names
// are refused to the maker's packages too, and the user is told which.
TEST(UsrLocalLinker, RefusesNamesThatTheSystemKeeps)
{
    for (const char* refused : {"bin/sh", "lib/libz.so.1", "etc/nginx", "etc/rc.d"}) {
        SCOPED_TRACE(refused);
        const std::string link = std::string("/usr/local/") + refused;
        const std::string kind(refused, std::string_view(refused).find('/'));
        ResourceDriver linker(TestPackage("demo").Payload("bin/a", "").Payload(refused, ""),
                              "usr-local-linker",
                              R"({"bin": ["bin/a"], ")" + kind + R"(": [")" + refused + R"("]})");
        const std::string before = TargetOf(link);
        EXPECT_FALSE(linker.Acquire(TIMING_STARTUP));
        EXPECT_EQ(linker.Errors(),
                  J(R"([{"key": "pkgmgr:setting_is_refused", "message": ")" + link + R"("}])"));
        EXPECT_EQ(TargetOf(link), before);
        EXPECT_FALSE(Exists("/usr/local/bin/a"));
    }
}

// Root's services search /usr/local/bin before the system's folders, and an update may bring any name there:
// a stranger's package links no command, and the rest of its request goes with that.
TEST(UsrLocalLinker, LinksNoCommandOfAStrangersPackage)
{
    auto linker = Linker(R"({"bin": ["bin/a"], "etc": ["etc/*"]})");
    WriteFile(linker.Dir() + "/conf/origin", "stranger\n");
    SystemLog log;
    EXPECT_FALSE(linker.Acquire(TIMING_STARTUP));
    EXPECT_EQ(linker.Errors(), J(R"([{"key": "pkgmgr:setting_is_refused", "message": "/usr/local/bin/a"}])"));
    EXPECT_TRUE(
        log.Contains("Refused /usr/local/bin/a, a package that the maker did not sign links no command"));
    EXPECT_FALSE(Exists("/usr/local/bin/a") || Exists("/usr/local/etc/demo.conf"));

    linker.SetRequest(J(R"({"etc": ["etc/*"]})"));
    EXPECT_TRUE(linker.Acquire(TIMING_STARTUP));
    EXPECT_EQ(TargetOf("/usr/local/etc/demo.conf"), linker.Target("etc/demo.conf"));
}

TEST(UsrLocalLinker, TakesBackItsLinksWhenALaterOneFails)
{
    auto linker = Linker(R"({"bin": ["bin/a"], "lib": "bin/b"})");
    EXPECT_FALSE(linker.Acquire(TIMING_STARTUP));
    EXPECT_FALSE(Exists("/usr/local/bin/a"));
}

// A name claimed for a link that could not be laid goes back to nobody: no record would ever release it.
TEST(UsrLocalLinker, HoldsNoNameWhoseLinkItCouldNotLay)
{
    // A folder with no inode to spare: the name stays free, and no link can be made in it.
    Shell("mkdir -p /usr/local/bin && mount -t tmpfs -o nr_inodes=1,mode=755 full /usr/local/bin");
    EXPECT_FALSE(Linker(R"({"bin": ["bin/a"]})").Acquire(TIMING_STARTUP));
    Shell("umount /usr/local/bin");

    ResourceDriver other(TestPackage("other").Payload("bin/a", ""), "usr-local-linker",
                         R"({"bin": ["bin/a"]})");
    EXPECT_TRUE(other.Acquire(TIMING_STARTUP));
    EXPECT_EQ(std::filesystem::read_symlink("/usr/local/bin/a"), "/var/packages/other/target/bin/a");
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
