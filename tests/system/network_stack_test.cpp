#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/store.h"
#include "support/units.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// Whether the package command, run with these arguments, loaded libcurl, as the dynamic loader tells.
bool LoadsCurl(const std::string& arguments)
{
    return TryShell("LD_DEBUG=libs /usr/quor/bin/quorpkg " + arguments +
                    " 2>&1 >/dev/null | grep -q 'calling init: .*/libcurl\\.so'")
               .status == 0;
}

// libcurl brings dozens of libraries, whose loading would be most of the start of every command that never
// downloads.
TEST(NetworkStack, OnlyWhatDownloadsLoadsIt)
{
    const std::string archive = Controlled("demo").Pack();
    const Store store;
    const std::pair<std::string, bool> commands[] = {
        {"install " + archive, false}, {"start demo", false}, {"list", false},
        {"stop demo", false},          {"serverlist", true},
    };
    for (const auto& [arguments, downloads] : commands) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(LoadsCurl(arguments), downloads);
    }
    EXPECT_TRUE(Exists("/var/packages/demo"));
    EXPECT_FALSE(IsPackageActive("demo"));
}

} // namespace
} // namespace test
