/*
 * Checks how ReviseFileAttr sets owners, modes, groups and capabilities in an unpacked package
 * before its own user may run anything from it. Unpack builds a new tree with given settings,
 * Revise runs the function on it, and ReviseTool does so for one rule about bin/tool. Results are
 * read back from the real file system and account files, so the tests need root. Accounts outlive
 * a tree: Unpack replaces the files but not the users and groups that an earlier call created.
 */
#include "quorpkg/privilege.h"
#include "support/processes.h"
#include "support/resources.h"

#include <quor/error.h>

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool::Privilege;

const std::string kDir = "/volume1/unpacked";
const std::string kTool = kDir + "/package/bin/tool";

// Starts from an empty folder so that owners and modes of an earlier case cannot leak in. The
// payload gets a link to /tmp/outside, whose file shows whether a change went through the link.
void Unpack(const std::string& privilege)
{
    Shell("rm -rf " + kDir);
    TestPackage("demo").Conf("privilege", privilege).WriteMembers(kDir);
    WriteFile(kTool, "", 0755);
    WriteFile("/tmp/outside/file", "");
    MakeLink("/tmp/outside", kDir + "/package/out");
    ForgetCachedConf();
}

bool Revise(const std::string& privilege)
{
    Unpack(privilege);
    return ReviseFileAttr("demo", kDir, false);
}

// The text is pasted into the rule as further members, so it must be a list such as
// "capabilities": "all", without braces.
bool ReviseTool(const std::string& members)
{
    return Revise(R"({"tool": [{"relpath": "bin/tool", )" + members + "}]}");
}

TEST(ReviseFileAttr, GivesTheTreeItsDefaultOwnerWithoutFollowingLinks)
{
    // An empty username falls back to the package's name, whereas settings without any member
    // leave the tree to root.
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "root:root"},
        {R"({"username": ""})", "demo:demo"},
        {R"({"username": "web", "groupname": "www"})", "web:www"},
        {R"({"defaults": {"run-as": "system"}})", "demo:system"},
        {R"({"defaults": {"run-as": "root"}})", "root:root"},
    };
    for (const auto& [privilege, owner] : cases) {
        SCOPED_TRACE(privilege);
        ASSERT_TRUE(Revise(privilege));
        // sort -u leaves a single line only if the whole payload has one owner; a single stray
        // file would add a second line.
        EXPECT_EQ(Shell("find " + kDir + "/package -printf '%u:%g\\n' | sort -u"), owner);
        // The -prune leaves the payload out, so this looks at the rest of the tree, which stays
        // root's whatever the settings say.
        EXPECT_EQ(
            Shell("find " + kDir + " -path " + kDir + "/package -prune -o -printf '%u:%g\\n' | sort -u"),
            "root:root");
        EXPECT_EQ(OwnerOf("/tmp/outside/file"), "root:root");
    }
    EXPECT_EQ(Shell("getent passwd demo | cut -d: -f6"), "/var/packages/demo/home");
}

TEST(ReviseFileAttr, RefusesReservedAndMalformedAccountsBeforeAnyChange)
{
    const std::string accounts = Shell("cat /etc/passwd /etc/group");
    // Besides reserved accounts, the names include one that would be read as an option, one that
    // looks like a numeric id, and two whose colons or line break would corrupt a line of the
    // account files.
    for (const char* privilege :
         {"{", R"({"username": "root"})", R"({"username": "daemon"})", R"({"groupname": "administrators"})",
          R"({"username": "--reference=/etc"})", R"({"username": "0"})", R"({"username": "x:x:0:0::/:"})",
          R"({"groupname": "a\nb"})"}) {
        SCOPED_TRACE(privilege);
        EXPECT_FALSE(Revise(privilege));
        EXPECT_EQ(Shell("cat /etc/passwd /etc/group"), accounts);
        // The tool's owner shows that the refusal came before the tree was touched.
        EXPECT_EQ(OwnerOf(kTool), "root:root");
    }
}

TEST(ReviseFileAttr, JoinsGroupsInBothDirectionsOnce)
{
    const ResourceDriver joinee(TestPackage("db").Conf("privilege", R"({"groupname": "dba"})"), "none");
    const ResourceDriver joiner(
        TestPackage("fan").Conf("privilege", R"({"join-pkg-groupnames": [{"packagename": "demo"}]})"),
        "none");
    // The second round repeats the joins and must not list a member twice. Field 4 of a group
    // entry holds its members: demo in videodriver and dba, and fan in demo, which joins from the
    // other package's side.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(
            Revise(R"({"join-groupname": "videodriver", "join-pkg-groupnames": [{"packagename": "db"}]})"));
        EXPECT_EQ(Shell("getent group videodriver dba demo | cut -d: -f4"), "demo\ndemo\nfan");
    }
    EXPECT_FALSE(Revise(R"({"join-groupname": "no-such-group"})"));
    EXPECT_FALSE(Revise(R"({"join-pkg-groupnames": [5]})"));
}

TEST(ReviseFileAttr, KeepsThePackageFromChangingItsOwnPrivileges)
{
    // Drops to demo's user and group with no further groups, so that a success is due to the modes
    // and owners of the files alone.
    const auto asPackage = [](const std::string& commands) {
        return TryShell("cd " + kDir + " && setpriv --reuid demo --regid demo --clear-groups sh -c '" +
                        commands + "'")
                   .status == 0;
    };
    for (const bool onlyTopDir : {false, true}) {
        Unpack(R"({"defaults": {"run-as": "package"}})");
        // Opens up the whole tree and then adds hard links. These share an inode with the
        // original, so giving package/hard to demo would give away scripts/preinst with it.
        Shell("cd " + kDir +
              " && mkdir WIZARD_UIFILES && touch WIZARD_UIFILES/install_uifile && chmod -R 777 . && "
              "chmod 6777 conf/privilege && ln conf/privilege scripts/alias && ln scripts/preinst "
              "package/hard");
        ASSERT_TRUE(ReviseFileAttr("demo", kDir, onlyTopDir));

        // Reading the settings and writing to the payload must still work; otherwise the refusals
        // below could come from a tree that demo cannot enter.
        EXPECT_TRUE(asPackage("cat INFO conf/privilege scripts/preinst && touch package/new"));
        for (const char* attack :
             {"echo >>INFO", "echo >>conf/privilege", "echo >>scripts/alias", "echo >>package/hard",
              "echo >>scripts/preinst", "touch conf/resource scripts/postuninst", "mv conf x", "rm -f INFO",
              "echo >>WIZARD_UIFILES/install_uifile", "mv scripts x", "touch new"}) {
            EXPECT_FALSE(asPackage(attack)) << attack;
        }
        // Of 6777, the two set-id bits and the write bits of group and others are gone.
        EXPECT_EQ(ModeOf(kDir + "/conf/privilege"), 0755U);
    }
}

TEST(ReviseFileAttr, AppliesExecutableRulesUnlessLimitedToTheTop)
{
    for (const auto& [runAs, owner] :
         {std::pair{"root", "root:root"}, {"system", "demo:system"}, {"package", "demo:demo"}}) {
        // The default is root, so an owner other than root can only come from the rule. The 7 in
        // front is no rule and is passed over.
        ASSERT_TRUE(Revise(
            R"({"defaults": {"run-as": "root"}, "executable": [7, {"relpath": "bin/tool", "run-as": ")" +
            std::string(runAs) + R"("}]})"));
        EXPECT_EQ(OwnerOf(kTool), owner);
    }
    Unpack(R"({"executable": [{"relpath": "bin/tool", "run-as": "Root"}]})");
    // Limited to the top, the call does not get as far as the bad rule and succeeds; over the
    // whole tree the same rule fails it.
    EXPECT_TRUE(ReviseFileAttr("demo", kDir, true));
    EXPECT_FALSE(ReviseFileAttr("demo", kDir, false));
    EXPECT_EQ(QLIBCErrGet(), CoreError::kBadField);
}

TEST(ReviseFileAttr, GivesToolsTheirOwnerModeAndCapabilities)
{
    // An empty group means the package's own. Linux clears the set-user-ID bit when an executable
    // changes owner, so 04750 survives only if the mode is set after the owner.
    ASSERT_TRUE(ReviseTool(R"("user": "root", "group": "", "permission": "4750")"));
    EXPECT_EQ(OwnerOf(kTool), "root:demo");
    EXPECT_EQ(ModeOf(kTool), 04750U);

    ASSERT_TRUE(ReviseTool(R"("capabilities": "CAP_NET_RAW,cap_chown")"));
    EXPECT_EQ(ModeOf(kTool), 0700U);
    // getcap lists the names in lower case and in its own order, not in that of the rule.
    EXPECT_EQ(Shell("getcap " + kTool), kTool + " cap_chown,cap_net_raw=eip");
}

TEST(ReviseFileAttr, RefusesBadToolRules)
{
    // A permission needs four octal digits: "755" is too short, "0789" has digits beyond 7, and
    // "-001" has the right length but a sign. Capability lists take neither spaces, numbers nor
    // "all", and cap_setfcap is refused by name. "cap_flying" has a valid form, so it fails later,
    // when it is to be set.
    const std::pair<const char*, int> cases[] = {
        {R"("user": "root", "group": "root")", CoreError::kBadField},
        {R"("capabilities": 1)", CoreError::kBadField},
        {R"("user": "daemon", "group": "", "permission": "0755")", CoreError::kNotApplicable},
        {R"("user": "", "group": "", "permission": "755")", CoreError::kBadField},
        {R"("user": "", "group": "", "permission": "0789")", CoreError::kBadField},
        {R"("user": "", "group": "", "permission": "-001")", CoreError::kBadField},
        {R"("capabilities": "cap_chown, cap_kill")", CoreError::kBadArgument},
        {R"("capabilities": "cap_chown,CAP_SETFCAP")", CoreError::kBadArgument},
        {R"("capabilities": "all")", CoreError::kBadArgument},
        {R"("capabilities": "8")", CoreError::kBadArgument},
        {R"("capabilities": "cap_flying")", CoreError::kAttributeFailed},
    };
    for (const auto& [members, error] : cases) {
        SCOPED_TRACE(members);
        EXPECT_FALSE(ReviseTool(members));
        EXPECT_EQ(QLIBCErrGet(), error);
        EXPECT_EQ(Shell("getcap " + kTool), "");
    }
}

TEST(ReviseFileAttr, RevisesOnlyRegularFilesOfThePayload)
{
    // The paths lead through a link, above the payload, to an absolute place, to a folder and to
    // nothing.
    for (const std::string relPath : {"out/file", "../INFO", "/tmp/outside/file", "bin", "missing"}) {
        EXPECT_FALSE(
            Revise(R"({"tool": [{"user": "package", "group": "", "permission": "4777", "relpath": ")" +
                   relPath + R"("}]})"))
            << relPath;
        // The rule asks for mode 4777, so a file that it reached by mistake would turn up here
        // with its set-user-ID bit.
        EXPECT_EQ(Shell("find /tmp/outside " + kDir + " -perm -4000"), "");
    }
}

} // namespace
} // namespace test
