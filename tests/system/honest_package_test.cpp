#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "util/json.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// What the user's tool answers, also for a refusal.
Json::Value Quorpkg(const std::string& arguments)
{
    return J(TryShell("quorpkg " + arguments).output);
}

// A link that every start would refuse is refused to the install, for the maker's package and a stranger's,
// with the start's message: the link, the pattern's match in conf/resource, why, and what to do. A maker's
// link to a file that the package makes once it runs is laid as it stands, and leads to it then.
TEST(HonestPackage, LinksThatEveryStartWouldRefuseAreRefusedAtTheInstallAndNamed)
{
    const struct {
        Signer signer;
        std::string pattern;
        std::string told; ///< besides "conf/resource"
    } kRefused[] = {
        {Signer::kMaker, "bin/sleep",
         "/usr/local/bin/sleep: usr-local-linker in conf/resource links bin/sleep, "
         "but it would shadow a command of the system; give the file another name"},
        {Signer::kStranger, "bin/sleep", "it would shadow a command of the system"},
        {Signer::kMaker, "bin/tools", "links bin/tools, but it is a folder; name the files in it"},
        {Signer::kStranger, "bin/tools", "links bin/tools, but it is a folder"},
        {Signer::kMaker, "bin/*.sh", "links bin/*.sh, but it matches nothing in the payload; ship the file"},
        {Signer::kStranger, "bin/later-tool", "links bin/later-tool, but the payload has no such file"},
        {Signer::kStranger, "lib/x86_64-linux-gnu", "the loader searches that folder"},
    };
    for (const auto& [signer, pattern, told] : kRefused) {
        SCOPED_TRACE(pattern);
        const std::string kind = pattern.substr(0, pattern.find('/'));
        const std::string archive =
            TestPackage("linker")
                .Conf("resource", R"({"usr-local-linker": {")" + kind + R"(": [")" + pattern + R"("]}})")
                .Payload("bin/sleep", "#!/bin/sh\necho package\n", 0755)
                .Payload("bin/tools/tool", "#!/bin/sh\necho package\n", 0755)
                .Payload("lib/x86_64-linux-gnu/libown.so.1", "")
                .Pack(signer);
        const Json::Value refused = Quorpkg("install " + archive);
        EXPECT_EQ(refused["success"], false) << refused;
        const std::string answer = util::ToCompactJson(refused);
        EXPECT_NE(answer.find("pkgmgr:setting_is_refused"), std::string::npos) << answer;
        EXPECT_NE(answer.find(told), std::string::npos) << answer;
        EXPECT_FALSE(Exists("/var/packages/linker"));
        Shell("quorpkg uninstall linker >/dev/null 2>&1; true");
    }

    const std::string archive =
        TestPackage("linker")
            .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/later-tool"]}})")
            .Script("start-stop-status", "[ \"$1\" != start ] || printf '#!/bin/sh\\necho later\\n' "
                                         ">\"$QUORPKG_PKGDEST/bin/later-tool\"; chmod 755 "
                                         "\"$QUORPKG_PKGDEST/bin/later-tool\" 2>/dev/null; true")
            .Payload("bin/README", "")
            .Pack(Signer::kMaker);
    const Json::Value installed = Quorpkg("install " + archive);
    ASSERT_EQ(installed["success"], true) << installed;
    // Linked before the start script makes the file.
    ASSERT_EQ(Quorpkg("start linker")["success"], true);
    EXPECT_EQ(TargetOf("/usr/local/bin/later-tool"), "/var/packages/linker/target/bin/later-tool");
    EXPECT_EQ(Shell("later-tool"), "later");
}

} // namespace
} // namespace test
