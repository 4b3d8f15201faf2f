#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/store.h"
#include "support/units.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// Whether the package command, run with these arguments, loaded the library of this name, as the dynamic
// loader tells.
bool Loads(const std::string& library, const std::string& arguments)
{
    return TryShell("LD_DEBUG=libs /usr/quor/bin/quorpkg " + arguments +
                    " 2>&1 >/dev/null | grep -q 'calling init: .*/" + library + "\\.so'")
               .status == 0;
}

// libcurl brings dozens of libraries, and libcrypto is one of the largest: loading them would be most of the
// start of every command that never downloads. Nor does one load libapparmor where the kernel has no AppArmor
// to leave.
TEST(NetworkStack, OnlyWhatDownloadsLoadsIt)
{
    const std::string archive = Controlled("demo").Pack();
    const Store store;
    const bool appArmor = Exists("/sys/module/apparmor/parameters/enabled") ||
                          Exists("/sys/module/apparmor/parameters/available");
    const std::pair<std::string, bool> commands[] = {
        {"install " + archive, false}, {"start demo", false}, {"list", false},
        {"stop demo", false},          {"serverlist", true},
    };
    for (const auto& [arguments, downloads] : commands) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(Loads("libcurl", arguments), downloads);
        EXPECT_EQ(Loads("libcrypto", arguments), downloads);
        EXPECT_TRUE(appArmor || !Loads("libapparmor", arguments));
    }
    EXPECT_TRUE(Exists("/var/packages/demo"));
    EXPECT_FALSE(IsPackageActive("demo"));
}

} // namespace
} // namespace test
