#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// A name that passes the verification must also serve as the name of the package's unit and account: an
// archive that can never be installed is refused before it is registered.
TEST(Install, RefusesANameThatCannotBeInstalledBeforeRegisteringIt)
{
    for (const char* name : {"*", "@appstore", "feeds"}) {
        SCOPED_TRACE(name);
        // Without a preinst script, nothing runs into the name before the package is registered.
        const std::string archive =
            TestPackage("demo", "1").Info("package", name).Without("scripts/preinst").Pack();
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_NE(TryInstall(archive)["success"], true);
        }
        EXPECT_EQ(List("/var/packages"), Strings{});
        EXPECT_EQ(List("/volume1/@appstore"), Strings{});
    }
}

} // namespace
} // namespace test
