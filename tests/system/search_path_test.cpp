#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// A package links a command under a name that the system does not have yet; the system brings one later, as
// an update of the system would. Root's scripts then run the system's, whatever search path root's host has.
TEST(SearchPath, RootsScriptsFindTheSystemsCommandBeforeAPackagesOne)
{
    Install(TestPackage("linker")
                .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/*"]}})")
                .Payload("bin/later-tool", "#!/bin/sh\necho package\n", 0755));
    ASSERT_EQ(TargetOf("/usr/local/bin/later-tool"), "/var/packages/linker/target/bin/later-tool");
    WriteFile("/usr/bin/later-tool", "#!/bin/sh\necho system\n", 0755);

    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    Install(TestPackage("maker")
                .Conf("privilege", R"({"defaults": {"run-as": "root"}})")
                .Script("postinst", "id -u >/tmp/ran; later-tool >>/tmp/ran"));
    EXPECT_EQ(ReadText("/tmp/ran"), "0\nsystem\n");
}

} // namespace
} // namespace test
