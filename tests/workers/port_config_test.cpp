#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>

namespace test {
namespace {

using QUORPackageTool::kTypeUpgrade;

const std::string kServices = "/usr/local/etc/services.d/";

ResourceDriver Shipping(const std::string& file)
{
    return {TestPackage("demo").Payload(file, "first"), "port-config",
            R"({"protocol-file": ")" + file + "\"}"};
}

TEST(PortConfig, TheRegistrationLastsFromInstallToUninstall)
{
    auto driver = Shipping("ports/demo.sc");
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST, kTypeUpgrade));
    EXPECT_EQ(ReadText(kServices + "demo.sc"), "first");

    WriteFile(driver.Target("ports/demo.sc"), "second");
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST, kTypeUpgrade));
    EXPECT_EQ(ReadText(kServices + "demo.sc"), "second");

    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
    EXPECT_EQ(List(kServices), Strings{});
    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
}

TEST(PortConfig, LeavesTheRegistrationOfAnotherPackage)
{
    TestPackage("Other").Place();
    WriteFile(kServices + "Other.sc", "theirs");
    auto driver = Shipping("x/Other.sc");
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    EXPECT_EQ(ReadText(kServices + "demo.sc"), "first");

    driver.SetRequest(J(R"({"protocol-file": "x/Other.sc\u0000.sc"})"));
    EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
    EXPECT_EQ(ReadText(kServices + "Other.sc"), "theirs");
}

TEST(PortConfig, FailsWithoutADefinitionInThePackage)
{
    auto driver = Shipping("demo.sc");
    for (const char* request : {"{}", R"({"protocol-file": 5})", R"({"protocol-file": "missing.sc"})",
                                R"({"protocol-file": "../../../etc/passwd"})"}) {
        SCOPED_TRACE(request);
        driver.SetRequest(J(request));
        EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
        EXPECT_FALSE(driver.Update());
    }
    EXPECT_EQ(List(kServices), Strings{});
}

TEST(PortConfig, PublishesNoFileThatIsSwappedForALinkAfterItsCheck)
{
    WriteFile("/root/secret", "secret", 0600);
    auto driver = Shipping("demo.sc");
    const std::string file = driver.Target("demo.sc");
    const std::string link = driver.Target("link");
    MakeLink("/root/secret", link);
    const ChildProcess swapper([&] {
        while (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) {
        }
        return 1;
    });
    for (int round = 0; round < 100; ++round) {
        driver.Acquire(TIMING_POSTINST);
        ASSERT_NE(ReadText(kServices + "demo.sc"), "secret");
    }
}

} // namespace
} // namespace test
