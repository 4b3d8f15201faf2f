#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace std::string_literals;

// The system reads each value of INFO up to a NUL byte and a script or the desktop reads the whole line, so
// that the registry would hold one package under the name of another.
TEST(InfoRefusal, RefusesAnInfoThatHoldsANulByte)
{
    const struct {
        const char* key;
        std::string value;
    } cases[] = {
        {"package", "bnul\0evil"s},
        {"package", "b\0nul"s},
        {"displayname", "Demo\0 and more"s},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key);
        const Json::Value refused = TryInstall(TestPackage("bnul").Info(key, value).Pack());
        EXPECT_EQ(CodeOf(refused), 261) << refused;
        EXPECT_EQ(Shell("ls /var/packages"), "") << "the registry took it";
    }
    EXPECT_EQ(TryInstall(TestPackage("bnul").Pack())["success"], true);
}

} // namespace
} // namespace test
