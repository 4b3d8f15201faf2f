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

std::string PackExample(const std::string& name, const std::string& version)
{
    const std::string archive = "/tmp/" + name + "-" + version + ".qbx";
    Shell(CHECKOUT "/examples/pack " CHECKOUT "/examples/" + name + " " + archive + " " + version);
    return archive;
}

// The README's examples, unsigned as their maker leaves them, go the whole way. Greeter's command, linked for
// a package that the maker did not sign, leads to root's files, which its account can neither rewrite nor
// rename: a command that runs root's copy of the package's file.
TEST(HonestPackage, TheExamplesInstallStartRunUpgradeAndGoUnsigned)
{
    for (const char* name : {"counter", "greeter"}) {
        SCOPED_TRACE(name);
        const Json::Value installed = Quorpkg("install " + PackExample(name, "1.0-1"));
        ASSERT_EQ(installed["success"], true) << installed;
        const Json::Value started = Quorpkg(std::string("start ") + name);
        ASSERT_EQ(started["success"], true) << started;
    }
    EXPECT_EQ(Shell("greet"), "Welcome! This is visit 1, served by counter 1.0-1 as user counter");
    const std::string copy = TargetOf("/usr/local/bin/greet");
    EXPECT_EQ(OwnerOf(copy), "root:root");
    EXPECT_FALSE(copy.starts_with("/var/packages/greeter/target/")) << copy;
    // The account rewrites, renames and replaces what it owns, and what root runs stays.
    EXPECT_EQ(AsAccount("greeter", "echo \"echo owned\" >bin/greet").status, 0);
    EXPECT_EQ(AsAccount("greeter", "mv bin bin.old && mkdir bin && echo \"echo owned\" >bin/greet").status,
              0);
    EXPECT_NE(AsAccount("greeter", "echo \"echo owned\" >" + copy).status, 0);
    EXPECT_NE(AsAccount("greeter", "mv " + copy + " /tmp/taken").status, 0);
    EXPECT_EQ(Shell("greet"), "Welcome! This is visit 2, served by counter 1.0-1 as user counter");

    for (const char* name : {"counter", "greeter"}) {
        SCOPED_TRACE(name);
        const Json::Value upgraded = Quorpkg("install " + PackExample(name, "1.1-1"));
        ASSERT_EQ(upgraded["success"], true) << upgraded;
        EXPECT_EQ(upgraded["results"][0]["action"], "upgrade") << upgraded;
    }
    // The upgrade's start copied the new version's file anew.
    EXPECT_EQ(Shell("greet"), "Welcome! This is visit 3, served by counter 1.1-1 as user counter");
    ASSERT_EQ(Quorpkg("stop greeter")["success"], true);
    EXPECT_EQ(TargetOf("/usr/local/bin/greet"), "");
    EXPECT_FALSE(Exists("/usr/local/bin/greet"));
    EXPECT_FALSE(Exists(copy));

    for (const char* name : {"greeter", "counter"}) {
        SCOPED_TRACE(name);
        const Json::Value removed = Quorpkg(std::string("uninstall ") + name);
        EXPECT_EQ(removed["success"], true) << removed;
        EXPECT_FALSE(Exists(std::string("/var/packages/") + name));
    }
    EXPECT_FALSE(Exists("/usr/local/bin/greet"));

    // The maker's example needs the web server and the database.
    Shell("systemctl start nginx pgsql-adapter");
    for (const char* version : {"1.0-1", "1.1-1"}) {
        SCOPED_TRACE(version);
        const std::string archive = PackExample("guestbook", version);
        Sign(archive, Signer::kMaker);
        const Json::Value installed = Quorpkg("install " + archive);
        ASSERT_EQ(installed["success"], true) << installed;
        ASSERT_EQ(Quorpkg("start guestbook")["success"], true);
    }
    EXPECT_EQ(Quorpkg("uninstall guestbook")["success"], true);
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

// The maker's package leaves its account, its data and its folder of settings. A stranger's package of that
// name is refused while the account or the data stand, and told which; once the administrator has deleted
// them, the folder that is left alone keeps it out no longer.
TEST(HonestPackage, AStrangerFollowsTheMakersPackageOnceItsAccountAndDataAreGone)
{
    ASSERT_EQ(InstallMakers(
                  TestPackage("left").Script("postinst", "echo kept >\"$QUORPKG_PKGVAR/data\""))["success"],
              true);
    Shell("quorpkg uninstall left");
    ASSERT_TRUE(Exists("/usr/quor/etc/packages/left"));

    const struct {
        std::string administrator;
        Strings named;
        Strings unnamed;
    } kSteps[] = {
        {"true", {"the account left", "/volume1/@appdata/left", "/volume1/@apphome/left"}, {}},
        {"userdel left; groupdel left; true",
         {"/volume1/@appdata/left", "/volume1/@apphome/left"},
         {"the account"}},
        {"rm -r /volume1/@appdata/left", {"/volume1/@apphome/left"}, {"/volume1/@appdata/left"}},
    };
    for (const auto& [administrator, named, unnamed] : kSteps) {
        SCOPED_TRACE(administrator);
        Shell(administrator);
        const Json::Value refused = InstallFromQbx(Stranger("left"));
        EXPECT_EQ(CodeOf(refused), 313) << refused;
        EXPECT_EQ(refused["error"]["description"],
                  "the account or the data that the package would take up is another's");
        const std::string cause = refused["error"]["cause"].asString();
        for (const std::string& each : named) {
            EXPECT_NE(cause.find(each), std::string::npos) << cause;
        }
        for (const std::string& each : unnamed) {
            EXPECT_EQ(cause.find(each), std::string::npos) << cause;
        }
        EXPECT_FALSE(Exists("/var/packages/left"));
    }
    Shell("rm -r /volume1/@apphome/left");
    const Json::Value installed = InstallFromQbx(Stranger("left").Script("postinst", "id -un >/tmp/ran"));
    EXPECT_EQ(installed["success"], true) << installed;
    EXPECT_EQ(ReadText("/tmp/ran"), "left\n");
}

} // namespace
} // namespace test
