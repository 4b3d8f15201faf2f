/*
 * Checks which user a package's scripts run as and who owns its folders, by giving the package
 * demo new settings and then calling the Privilege functions on it. Use replaces the settings, and
 * RunsAs starts a real shell under the chosen identity and returns what it prints. The tests
 * change owners, modes and links of real files, so they need root and a system that may be
 * altered. Cases of one test share those files, and a loop that damages the package has to restore
 * it before its next round.
 */
#include "quorpkg/privilege.h"
#include "support/processes.h"
#include "support/resources.h"

#include <quor/error.h>
#include <quor/process_runner.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace test {
namespace {

using namespace QUORPackageTool;
using namespace QUORPackageTool::Privilege;

// The installed package demo, with its user and group.
class Identity : public testing::Test {
protected:
    // The cache is dropped after the write, so that the next call reads the new text and not the
    // settings of the case before.
    static void Use(const std::string& privilege)
    {
        WriteFile("/var/packages/demo/conf/privilege", privilege);
        ForgetCachedConf();
    }

    // The user that the script runs as, followed by "1" under migration.
    static std::string RunsAs(const std::string& action, const std::string& oldVersion = "")
    {
        PackageInfo info;
        info.package = "demo";
        // The old package differs from the new one in its version alone; an empty version stands
        // for no known old one.
        PackageInfo old = info;
        old.version = oldVersion;
        // printf repeats %s for each argument, so the two values come out without a gap: "root"
        // and "1" give "root1". The variable is unquoted and adds nothing when it is unset.
        QUORUtils::ProcessRunner script("/bin/sh",
                                        {"sh", "-c", "printf %s $(id -un) $QUORPKG_IS_PRIVLEGE_MIGRATION"});
        if (!SetIdentityWithMigration(script, info, old, action, "")) {
            return "refused";
        }
        script.run(QUORUtils::ProcessRunner::Output::kCapture);
        return script.getCapturedOutput();
    }

    const ResourceDriver demo{TestPackage("demo"), "none"};
};

TEST_F(Identity, OfAScriptComesFromItsRuleOrTheDefault)
{
    // Settings that are empty leave the script to root, but settings that merely lack a usable
    // run-as give it to demo, as the number 3 shows. A rule for postinst wins over the default,
    // and a rule for preinst leaves postinst alone. Entries that are no rules are passed over,
    // while a rule without a run-as refuses the script even though it is for another action. The
    // values are case-sensitive: "Package" is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "root"},
        {"{", "refused"},
        {R"({"defaults": {"run-as": 3}})", "demo"},
        {R"({"defaults": {"run-as": "system"}, "username": "nobody"})", "nobody"},
        {R"({"defaults": {"run-as": "root"}})", "root"},
        {R"({"defaults": {"run-as": "Package"}})", "refused"},
        {R"({"ctrl-script": [1, {"action": "postinst", "run-as": "root"}, {}]})", "root"},
        {R"({"ctrl-script": [{"action": "preinst", "run-as": "root"}]})", "demo"},
        {R"({"ctrl-script": [{"action": "preinst"}]})", "refused"},
        {R"({"ctrl-script": [{"action": "postinst", "run-as": "boss"}]})", "refused"},
    };
    for (const auto& [privilege, user] : cases) {
        Use(privilege);
        EXPECT_EQ(RunsAs("postinst"), user) << privilege;
    }
}

TEST_F(Identity, IsRootOnlyWhileNobodyElseCouldHaveChangedTheRegistry)
{
    // The settings ask for root in each case. Files that belong to demo lower the script to demo;
    // files that someone else owns or may write, and links that lead out of the scripts folder,
    // refuse it. Links that stay inside the folder do no harm.
    const std::pair<const char*, const char*> cases[] = {
        {"ln -s start-stop-status scripts/same && mkdir scripts/lib && ln -s ./common.sh scripts/lib/up",
         "root"},
        {"chown demo conf/privilege", "demo"},
        {"chown -R demo:demo scripts", "demo"},
        {"mkdir WIZARD_UIFILES && chown demo WIZARD_UIFILES", "demo"},
        {"chown demo .", "demo"},
        {"chown demo INFO && chown nobody scripts", "nobody refused"},
        {"chown nobody conf", "nobody refused"},
        {"chmod o+w scripts/preinst", "nobody refused"},
        {"chmod g+w conf", "nobody refused"},
        {"ln -sf /tmp/evil scripts/preinst", "nobody refused"},
        {"ln -s ../target/bin scripts/bin", "nobody refused"},
    };
    for (const auto& [change, user] : cases) {
        SCOPED_TRACE(change);
        // The settings are written before the change, so that a change such as "chown demo
        // conf/privilege" applies to the file that SetIdentity then reads.
        Use(R"({"defaults": {"run-as": "root"}, "username": "root"})");
        Shell("cd /var/packages/demo && " + std::string(change));
        QUORUtils::ProcessRunner script("/bin/sh", {"sh", "-c", "printf %s $(id -un)"});
        const bool accepted = SetIdentity(script, "demo", "preinst", "");
        // The script runs even after a refusal, to show that it has already been lowered to
        // nobody: a caller that ignores the result still does not run it as root.
        script.run(QUORUtils::ProcessRunner::Output::kCapture);
        EXPECT_EQ(script.getCapturedOutput() + (accepted ? "" : " refused"), user);
        // Undoes whichever change was made. rm -rf accepts names that do not exist, so the chain
        // goes on, and preinst is removed before the copy because cp would otherwise write through
        // the link to /tmp/evil.
        Shell(
            "cd /var/packages/demo && rm -rf WIZARD_UIFILES scripts/same scripts/lib scripts/bin && chown -R "
            "root:root . && chmod -R go-w . && rm scripts/preinst && cp /bin/true scripts/preinst");
    }
}

TEST_F(Identity, MigratesListedScriptsFromListedVersions)
{
    // The entry {} is no version range and is passed over. "<2.0-0001" leaves out 2.0-0001 itself,
    // and 3.5 lies within "[3.0,4.0]".
    Use(R"({"privilege-migration": {"ctrl-script": ["postupgrade"], "from-versions": [{}, "<2.0-0001", "[3.0,4.0]"]}})");
    EXPECT_EQ(RunsAs("postupgrade", "1.5-0001"), "root1");
    EXPECT_EQ(RunsAs("postupgrade", "3.5"), "root1");
    EXPECT_EQ(RunsAs("postupgrade", "2.0-0001"), "demo");
    // Without an old version no range matches, and a script that is not listed does not migrate
    // from a listed version either.
    EXPECT_EQ(RunsAs("postupgrade"), "demo");
    EXPECT_EQ(RunsAs("postinst", "1.5-0001"), "demo");
}

TEST_F(Identity, MigratesWhileOldFilesExist)
{
    Shell("touch /tmp/old.1 /tmp/old.2 && chown nobody /tmp/old.2");
    // A rule without an owner asks only that a file matches. With an owner, one of the matches
    // must be that user's: old.2 satisfies "nobody" for /tmp/old.*, but /tmp/old.1 alone does not.
    // An unknown user such as ghost fails its own rule and leaves the next one to decide.
    const std::pair<std::string, const char*> cases[] = {
        {R"({"path": "/tmp/old.*"})", "root1"},
        {R"({"path": "/tmp/new.*"}, {"path": []}, 5)", "demo"},
        {R"({"path": "/tmp/old.1", "owner": "nobody"})", "demo"},
        {R"({"path": "/tmp/old.*", "owner": "ghost"})", "demo"},
        {R"({"path": "/tmp/old.*", "owner": "ghost"}, {"path": "/tmp/old.*", "owner": "nobody"})", "root1"},
    };
    for (const auto& [rules, user] : cases) {
        Use(R"({"privilege-migration": {"ctrl-script": ["start"], "on-file-exists": [)" + rules + "]}}");
        EXPECT_EQ(RunsAs("start"), user) << rules;
    }
}

TEST_F(Identity, UserNameTellsNoSettingsFromAFailure)
{
    EXPECT_EQ(GetUserName("demo", ""), "demo");
    Use("{");
    // The name is empty in all three cases, so the error is what tells them apart: damaged
    // settings, no such package, and a name that is really a path.
    for (const auto& [pkg, error] : {std::pair{"demo", CoreError::kReadFailed},
                                     {"absent", CoreError::kNotApplicable},
                                     {"../packages/demo", CoreError::kBadArgument}}) {
        EXPECT_EQ(GetUserName(pkg, ""), "");
        EXPECT_EQ(QLIBCErrGet(), error) << pkg;
    }
}

TEST_F(Identity, OwnsTheStandardFolders)
{
    // Applies the ids to a real folder and reads the names back. When GetFhsUGID fails, the chown
    // is skipped and the folder keeps the owner of the case before.
    const auto owner = [](const char* privilege) {
        Use(privilege);
        uid_t uid = 0;
        gid_t gid = 0;
        return GetFhsUGID("demo", uid, gid) && chown("/volume1", uid, gid) == 0 ? OwnerOf("/volume1")
                                                                                : "failed";
    };
    EXPECT_EQ(owner(R"({"groupname": "videodriver"})"), "demo:videodriver");
    EXPECT_EQ(owner(R"({"defaults": {"run-as": "system"}})"), "demo:system");
    // Running as root changes the user but leaves the group to the package; empty settings give
    // both to root.
    EXPECT_EQ(owner(R"({"defaults": {"run-as": "root"}})"), "root:demo");
    EXPECT_EQ(owner("{}"), "root:root");
    EXPECT_EQ(owner(R"({"defaults": {"run-as": "boss"}})"), "failed");
    EXPECT_EQ(owner(R"({"username": "ghost"})"), "failed");
}

TEST_F(Identity, GetsATemporaryFolderThatItCanReach)
{
    const std::string folder = GetTmpFolderPath("demo", nullptr);
    EXPECT_EQ(folder, "/volume1/@tmp/quorpkg.tmp/demo");
    EXPECT_EQ(GetTmpFolderPath("demo", "/usr/local/packages"), "/usr/local/packages/@tmp/quorpkg.tmp/demo");
    // A place outside the accepted volumes gives an empty path, and so does "..", which would
    // climb out of the folder for temporary files.
    EXPECT_EQ(GetTmpFolderPath("demo", "/srv"), "");
    EXPECT_EQ(GetTmpFolderPath("..", "/volume1"), "");

    ASSERT_TRUE(CreateTmpFolder("demo", folder));
    EXPECT_EQ(ModeOf(folder), 0700U);
    // Touching a file as demo also needs search permission on the parent folders, which the mode
    // of the last folder does not show.
    Shell("setpriv --reuid demo --regid demo --clear-groups touch " + folder + "/file");

    ASSERT_TRUE(CreateTmpFolder("absent", "/tmp/plain"));
    EXPECT_EQ(OwnerOf("/tmp/plain"), "root:root");
}

TEST_F(Identity, GetsNoFolderThroughALinkOrInAnotherUsersFolder)
{
    MakeFolder("/srv/victim");
    MakeLink("/srv/victim", "/tmp/link");
    MakeLink("/srv", "/tmp/parent");
    Shell("install -d -o nobody /tmp/foreign");
    // A slash or "/." after a link makes the system follow it, so looking at the last name alone
    // would see a plain folder. The fourth path has its link in the middle, and the last one lies
    // in a folder that nobody could rearrange.
    for (const char* folder :
         {"/tmp/link", "/tmp/link/", "/tmp/link/.", "/tmp/parent/victim", "/tmp/foreign/demo"}) {
        EXPECT_FALSE(CreateTmpFolder("demo", folder)) << folder;
    }
    EXPECT_EQ(OwnerOf("/srv/victim"), "root:root");
}

// Mode 6755 sets both bits on the file and the folder. The file goes to 0755 with its other bits
// kept; the folder is refused and stays as it was.
TEST(ClearSetUGidBit, ChangesOnlyRegularFiles)
{
    Shell("touch /tmp/tool && mkdir /tmp/folder && chmod 6755 /tmp/tool /tmp/folder");
    EXPECT_TRUE(ClearSetUGidBit("/tmp/tool"));
    EXPECT_EQ(ModeOf("/tmp/tool"), 0755U);
    EXPECT_FALSE(ClearSetUGidBit("/tmp/folder"));
    EXPECT_EQ(ModeOf("/tmp/folder"), 06755U);
}

} // namespace
} // namespace test
