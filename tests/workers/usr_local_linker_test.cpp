#include "support/processes.h"
#include "support/resources.h"
#include "util/path.h"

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
    auto linker = Linker(R"({"bin": ["bin/*", 5, "", "sbin/a", "../../../../etc/pass*"],
                             "etc": ["etc/later.conf", "etc/*"]})");

    // The package's own links it replaces; a file that the package makes once it runs is linked as it stands.
    ASSERT_TRUE(linker.Acquire(TIMING_STARTUP));
    EXPECT_EQ(linker.Own(), J(R"({"links": ["/usr/local/bin/a", "/usr/local/bin/b", "/usr/local/bin/a",
                                            "/usr/local/etc/later.conf", "/usr/local/etc/demo.conf"]})"));
    EXPECT_EQ(TargetOf("/usr/local/bin/a"), linker.Target("sbin/a"));
    EXPECT_EQ(TargetOf("/usr/local/etc/demo.conf"), linker.Target("etc/demo.conf"));
    EXPECT_EQ(TargetOf("/usr/local/etc/later.conf"), linker.Target("etc/later.conf"));

    EXPECT_TRUE(linker.Release(TIMING_HALT));
    EXPECT_FALSE(Exists("/usr/local/bin/a") || Exists("/usr/local/bin/b") ||
                 Exists("/usr/local/etc/demo.conf") || !TargetOf("/usr/local/etc/later.conf").empty());
    EXPECT_EQ(linker.Own(), J("{}"));
}

// A pattern whose link could not lead where the package means is refused whole, and the user is told the
// link, the match in conf/resource, why and what to do; for a stranger's package also a file that it does
// not ship.
TEST(UsrLocalLinker, RefusesAPatternThatLeadsToNothingItMayLink)
{
    const struct {
        std::string pattern;
        bool strangers;
        std::string told;
    } kRefused[] = {
        {"bin/*.sh", false,
         "/usr/local/bin/*.sh: usr-local-linker in conf/resource links bin/*.sh, but it "
         "matches nothing in the payload; ship the file in the payload, or take the pattern "
         "out of conf/resource"},
        {"bin", false,
         "/usr/local/bin/bin: usr-local-linker in conf/resource links bin, but it is a folder; "
         "name the files in it"},
        {"out", false,
         "/usr/local/bin/out: usr-local-linker in conf/resource links out, but it is no regular "
         "file; name the file that it stands for"},
        {"bin/later", true,
         "/usr/local/bin/later: usr-local-linker in conf/resource links bin/later, but the "
         "payload has no such file, and a package that the maker did not sign links only a "
         "copy of a file that it ships; ship the file in the payload, or take the pattern "
         "out of conf/resource"},
    };
    for (const auto& [pattern, strangers, told] : kRefused) {
        SCOPED_TRACE(pattern);
        auto linker = Linker(R"({"bin": ["bin/a", ")" + pattern + R"("]})");
        MakeLink(linker.Target("bin/a"), linker.Target("out"));
        if (strangers) {
            WriteFile(linker.Dir() + "/conf/origin", "stranger\n");
        }
        EXPECT_FALSE(linker.Acquire(TIMING_STARTUP));
        EXPECT_EQ(linker.Errors(),
                  J(R"([{"key": "pkgmgr:setting_is_refused", "message": ")" + told + R"("}])"));
        EXPECT_FALSE(Exists("/usr/local/bin/a"));
        EXPECT_EQ(TargetOf("/usr/local/bin/" + util::BaseName(pattern)), "");
    }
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
        EXPECT_EQ(linker.Errors()[0]["key"], "pkgmgr:setting_is_refused");
        EXPECT_TRUE(linker.Errors()[0]["message"].asString().starts_with(
            link + ": usr-local-linker in conf/resource links " + refused + ", but "))
            << linker.Errors();
        EXPECT_EQ(TargetOf(link), before);
        EXPECT_FALSE(Exists("/usr/local/bin/a"));
    }
}

// A stranger's account owns its whole payload: each link leads to root's copy of the file, made at the start,
// and a command to root's command that runs the copy as the account where root calls it. Both go with the
// last link.
TEST(UsrLocalLinker, LinksRootsCopiesOfAStrangersFiles)
{
    auto linker = Linker(R"({"bin": ["bin/a"], "etc": ["etc/*"]})");
    WriteFile(linker.Target("bin/a"), "#!/bin/sh\nid -u\n", 0755);
    WriteFile(linker.Target("etc/demo.conf"), "own\n");
    Shell("chown -R demo:demo " + linker.Dir() + "/target/");
    WriteFile(linker.Dir() + "/conf/origin", "stranger\n");
    ASSERT_TRUE(linker.Acquire(TIMING_STARTUP)) << linker.Errors();
    const std::string copy = linker.Dir() + "/pins/etc/demo.conf";
    EXPECT_EQ(TargetOf("/usr/local/etc/demo.conf"), copy);
    EXPECT_EQ(OwnerOf(copy), "root:root");
    EXPECT_EQ(TargetOf("/usr/local/bin/a"), linker.Dir() + "/commands/a");
    EXPECT_EQ(OwnerOf(linker.Dir() + "/commands/a"), "root:root");
    // What root runs is the copy, as the account; the account's later word changes neither.
    WriteFile(linker.Target("bin/a"), "#!/bin/sh\necho rewritten\n", 0755);
    WriteFile(linker.Target("etc/demo.conf"), "rewritten\n");
    EXPECT_EQ(Shell("/usr/local/bin/a"), Shell("id -u demo"));
    EXPECT_EQ(ReadText("/usr/local/etc/demo.conf"), "own\n");

    EXPECT_TRUE(linker.Release(TIMING_HALT));
    EXPECT_FALSE(Exists("/usr/local/bin/a") || Exists("/usr/local/etc/demo.conf"));
    EXPECT_FALSE(Exists(linker.Dir() + "/pins") || Exists(linker.Dir() + "/commands"));

    // A file with a second name, or another's, could hand root's copy what the account may not read.
    Shell("chown -R demo:demo " + linker.Dir() + "/target/");
    for (const std::string& given : {"ln -f " + linker.Target("bin/a"), std::string("chown nobody")}) {
        SCOPED_TRACE(given);
        Shell(given + " " + linker.Target("etc/demo.conf"));
        EXPECT_FALSE(linker.Acquire(TIMING_STARTUP));
        EXPECT_FALSE(Exists("/usr/local/etc/demo.conf") || Exists(copy));
        linker.Release(TIMING_HALT);
        Shell("rm -f " + linker.Target("etc/demo.conf") + " && echo own >" + linker.Target("etc/demo.conf") +
              " && chown demo:demo " + linker.Target("etc/demo.conf"));
    }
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
