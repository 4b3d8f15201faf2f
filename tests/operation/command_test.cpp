#include "support/processes.h"
#include "support/store.h"

#include <gtest/gtest.h>

namespace test {
namespace {

TEST(PackageCommand, PrintsItsUsageWhenItIsCalledWrongly)
{
    for (const char* arguments : {"", "dance", "install", "start", "stop", "uninstall a b", "serverlist x"}) {
        const Outcome outcome = TryShell(std::string("quorpkg ") + arguments);
        EXPECT_EQ(outcome.status, 2) << arguments;
        EXPECT_TRUE(outcome.errors.starts_with("usage: quorpkg"));
    }
}

TEST(PackageCommand, PrintsAListOrElseTheFailure)
{
    Store store;
    store.Offer(J(R"({"package": "offered", "version": "1.0"})"));
    TestPackage("demo").Place();
    EXPECT_EQ(J(Shell("quorpkg list maintainer"))["packages"][0]["additional"]["maintainer"], "Tests");
    EXPECT_EQ(Each(J(Shell("quorpkg serverlist"))["packages"], "id"), Strings{"offered"});
    EXPECT_EQ(J(Shell("quorpkg chkupgradepkg"))["success"], true);

    store.Stop();
    for (const char* arguments : {"serverlist", "install /missing.qbx", "start missing", "uninstall .."}) {
        const Outcome outcome = TryShell(std::string("quorpkg ") + arguments);
        EXPECT_EQ(outcome.status, 1) << arguments;
        EXPECT_EQ(J(outcome.output)["success"], false);
    }
}

} // namespace
} // namespace test
