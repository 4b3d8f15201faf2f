#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// A call that brings a package and what it needs installs both, whatever their order, and starts only what
// the other needs running; a dependency that the call does not bring is still refused.
TEST(CommandLine, InstallsAPackageTogetherWithWhatItNeeds)
{
    const std::string base = TestPackage("base").Pack();
    const std::string app = TestPackage("app").Info("install_dep_packages", "base>=1.0").Pack();
    const std::string lone = TestPackage("lone").Info("install_dep_packages", "absent").Pack();

    const Outcome both = TryShell("quorpkg --text install " + app + ' ' + lone + ' ' + base);
    EXPECT_EQ(both.status, 1) << both.errors;
    EXPECT_EQ(both.output, "base: installed\nbase: started\napp: installed") << both.errors;
    EXPECT_TRUE(both.errors.starts_with("lone: install failed: ")) << both.errors;

    const Json::Value listed = J(Shell("quorpkg list status"));
    EXPECT_EQ(Each(listed["packages"], "id"), (Strings{"app", "base"}));
    EXPECT_EQ(listed["packages"][0]["additional"]["status"], "stop");
    EXPECT_EQ(listed["packages"][1]["additional"]["status"], "running");
}

} // namespace
} // namespace test
