#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// What a maker gets wrong in an archive is refused at its install, with the file and what is wrong there,
// rather than installed as if it were not there or failing later without a word.
TEST(RefusalCauses, AnArchiveThatAMakerGotWrongIsRefusedWithItsFileAndFault)
{
    const struct {
        const char* fault;
        TestPackage package;
        const char* cause; ///< the start of it
    } cases[] = {
        {"a misspelt resource", TestPackage("spelt").Conf("resource", R"({"port-confg": {}})"),
         "conf/resource: no worker serves the resource \"port-confg\": check its spelling"},
        {"a resource of another type",
         TestPackage("typed").Conf("resource", R"({"usr-local-linker": ["bin/x"]})"),
         "conf/resource: the resource \"usr-local-linker\" holds no object"},
        {"no JSON", TestPackage("broken").Conf("resource", "{\"usr-local-linker\": {},\n}"),
         "conf/resource: Line 2, Column 1"},
        {"no object", TestPackage("listed").Conf("resource", "[]"), "conf/resource: it holds no object"},
        {"a line of INFO that no reader reads alike",
         TestPackage("stray").BeforePacking("echo 'this line is nonsense' >>INFO"),
         "INFO: line 7 is no key=\"value\" line; write each key once"},
        {"a key of INFO given twice", TestPackage("twice").BeforePacking("echo 'package=\"other\"' >>INFO"),
         "INFO: line 7 gives the key package again, which line 5 gave"},
        {"a script without its execute bit",
         TestPackage("plain").Member("scripts/start-stop-status", "#!/bin/sh\nexit 0\n", 0644),
         "scripts/start-stop-status has no execute bit: give it one (chmod +x)"},
    };
    for (const auto& [fault, package, cause] : cases) {
        SCOPED_TRACE(fault);
        const Json::Value refused = TryInstall(package.Pack());
        EXPECT_EQ(CodeOf(refused), 261) << refused;
        EXPECT_TRUE(refused["error"]["cause"].asString().starts_with(cause)) << refused;
        EXPECT_EQ(Shell("ls /var/packages"), "");
    }
    // What the scripts only source, and resources spelt right, are the package's own business; another script
    // without its execute bit is not run.
    EXPECT_EQ(TryInstall(TestPackage("honest")
                             .Member("scripts/common.sh", "greeting=hello\n", 0644)
                             .Conf("resource", R"({"usr-local-linker": {}})")
                             .Pack())["success"],
              true);
}

// A worker that refuses its request without a word of its own still names the resource to the user.
TEST(RefusalCauses, AResourceThatFailsSilentlyIsNamed)
{
    const Json::Value refused =
        TryInstall(TestPackage("silent").Conf("resource", R"({"port-config": {}})").Pack());
    EXPECT_EQ(CodeOf(refused), 276) << refused;
    EXPECT_EQ(
        refused["error"]["worker_msg"],
        J(R"([{"key": "pkgmgr:setting_is_refused", "message": "port-config: the system log says why"}])"));
}

} // namespace
} // namespace test
