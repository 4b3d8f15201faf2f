#include "support/resources.h"

#include <gtest/gtest.h>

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

    ASSERT_TRUE(linker.Acquire(TIMING_STARTUP));
    EXPECT_EQ(linker.Own(), J(R"({"links": ["/usr/local/bin/a", "/usr/local/bin/b", "/usr/local/bin/a",
                                            "/usr/local/etc/later.conf"]})"));
    EXPECT_EQ(TargetOf("/usr/local/bin/a"), linker.Target("sbin/a"));
    EXPECT_EQ(TargetOf("/usr/local/bin/b"), linker.Target("bin/b"));
    EXPECT_EQ(TargetOf("/usr/local/etc/later.conf"), linker.Target("later.conf"));

    EXPECT_TRUE(linker.Release(TIMING_HALT));
    EXPECT_FALSE(Exists("/usr/local/bin/a") || Exists("/usr/local/bin/b") ||
                 Exists("/usr/local/etc/later.conf"));
    EXPECT_EQ(linker.Own(), J("{}"));
}

TEST(UsrLocalLinker, TakesBackItsLinksWhenALaterOneFails)
{
    auto linker = Linker("{}");
    MakeFolder("/usr/local/lib/b");
    for (const char* request :
         {R"({"bin": ["bin/a"], "lib": "bin/b"})", R"({"bin": ["bin/a"], "lib": ["bin/b"]})"}) {
        linker.SetRequest(J(request));
        EXPECT_FALSE(linker.Acquire(TIMING_STARTUP)) << request;
        EXPECT_FALSE(Exists("/usr/local/bin/a"));
    }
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
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP)) << folder;
    }
}

} // namespace
} // namespace test
