/*
 * Checks what a package from an unknown signer may do to the rest of the system. The tests install
 * packages through the lifecycle helpers, let their scripts or wizards try something beyond their
 * rights, and then look at accounts, file modes and marker files. State on disk carries over
 * between steps of a test, so the order of installs and uninstalls matters.
 */
#include "quorpkg/info_service.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

// The extra members are spliced in as raw JSON after a comma, so morePrivileges must hold at least
// one member; an empty string would leave a comma before the closing brace.
TestPackage Confined(const std::string& name, const std::string& morePrivileges)
{
    return TestPackage(name).Conf("privilege",
                                  R"({"defaults": {"run-as": "package"}, )" + morePrivileges + "}");
}

TestPackage RunningAs(const std::string& user, const std::string& name)
{
    return Confined(name, R"("username": ")" + user + '"');
}

bool QueryWizard(const TestPackage& package)
{
    PackageInfo info = RecordOf(package);
    return PackageManager::queryPackageWizard(package.Pack(Signer::kStranger), info, kTypeNone, "enu", "");
}

TEST(Confinement, AStrangerGetsNoAccountThatIsSomeoneElsesOrMightier)
{
    Shell("useradd alice");
    Install(TestPackage("other"), Unbooted());
    Install(Confined("boss", R"("join-groupname": "administrators")"), Unbooted());
    Install(Confined("mixed", R"("ctrl-script": [{"action": "preuninst", "run-as": "root"}])"), Unbooted());
    // Removing boss before the snapshot means that the later claim to its name is judged against
    // whatever accounts the uninstall leaves, not against an installed package.
    TryUninstall("boss");

    const std::string accounts = Shell("cat /etc/passwd /etc/group");
    // The group of alice's name is hers, so that the archive named after her already claims too much.
    const std::pair<TestPackage, int> cases[] = {
        {RunningAs("alice", "demo"), 313}, {TestPackage("alice"), 319}, {RunningAs("other", "demo"), 313},
        {TestPackage("boss"), 313},        {TestPackage("mixed"), 313},
    };
    // Every claim is tried twice, by asking for the wizard and by installing, and neither may
    // succeed.
    for (const auto& [package, code] : cases) {
        SCOPED_TRACE(package.InfoValue("package"));
        EXPECT_FALSE(QueryWizard(package));
        EXPECT_EQ(CodeOf(InstallAsStranger(package)), code);
    }
    // Comparing the whole text of both files also catches a changed group membership, not just a
    // new account.
    EXPECT_EQ(Shell("cat /etc/passwd /etc/group"), accounts);
}

TEST(Confinement, AStrangerCannotChangeItsOwnPrivileges)
{
    ASSERT_EQ(InstallAsStranger(
                  Confined("demo", R"("username": "demo")")
                      .BeforePacking("chmod 777 . INFO conf && chmod 6777 conf/privilege"))["success"],
              true);

    // The commands land inside single quotes, so they must contain none themselves. The result is
    // true only if the last status is 0, and a failing cd counts as false.
    const auto asPackage = [](const std::string& commands) {
        return TryShell("cd /var/packages/demo && setpriv --reuid demo --regid demo --clear-groups sh -c '" +
                        commands + "'")
                   .status == 0;
    };
    // What the package may do comes first: it shows that the account and the cd work, so that the
    // failures below come from the commands themselves.
    EXPECT_TRUE(asPackage("cat INFO conf/privilege && touch target/new"));
    for (const char* attack :
         {"echo >>INFO", "echo >>conf/privilege", "touch conf/resource", "mv conf x", "rm -f INFO"}) {
        EXPECT_FALSE(asPackage(attack)) << attack;
    }
    // The archive carried this file as 6777; both set-id bits and the write bits for group and
    // others are gone, which leaves 0755.
    EXPECT_EQ(ModeOf("/var/packages/demo/conf/privilege"), 0755U);
}

TEST(Confinement, AStrangerKeepsItsAccountOverAnUpgradeAndAReinstallButNotARename)
{
    EXPECT_EQ(InstallAsStranger(RunningAs("svc", "old"))["success"], true);
    EXPECT_EQ(InstallAsStranger(RunningAs("svc", "old"))["success"], true);
    TryUninstall("old");
    // The account keeps the data of the package that it was made for.
    EXPECT_EQ(CodeOf(InstallAsStranger(RunningAs("svc", "new"))), 313);
    // Installing old again after new was refused shows that the refusal left the account usable by
    // its first package.
    EXPECT_EQ(InstallAsStranger(RunningAs("svc", "old"))["success"], true);
}

TEST(Confinement, AStrangerCannotRewriteThePrivilegesOfTheVersionThatItUpgrades)
{
    Install(TestPackage("demo"), Unbooted());
    // The marker is touched first and the script ends in true, so it exits 0 even when the write
    // to conf/privilege fails.
    const std::string attack = "#!/bin/sh\ntouch /tmp/ran; echo {} >/var/packages/demo/conf/privilege; true";
    EXPECT_TRUE(QueryWizard(TestPackage("demo").Member("WIZARD_UIFILES/upgrade_uifile.sh", attack, 0755)));
    // Without proof that the script ran, the unchanged privilege file below would show nothing.
    EXPECT_TRUE(Exists("/tmp/ran"));
    EXPECT_EQ(ReadJson("/var/packages/demo/conf/privilege")["defaults"]["run-as"], "package");
}

TEST(Confinement, AWizardThatOutlivesItsPrivilegeFileDoesNotRunAsRoot)
{
    InstallAsStranger(TestPackage("demo").Member("WIZARD_UIFILES/uninstall_uifile.sh",
                                                 "#!/bin/sh\nid -un >/tmp/seen", 0755));
    // The next read has to come from the disk, where conf is about to be deleted, and not from
    // what the install had loaded.
    ForgetCachedConf();
    // A version installed when the registry was the package's own could refill it while all else goes.
    Shell("cd /var/packages/demo && rm -r INFO conf scripts && chown -R demo WIZARD_UIFILES");
    PackageInfo info;
    info.package = "demo";
    EXPECT_TRUE(QUORPackageCore::Modules::getPackageInfoService().LoadUninstallWizardByPath(
        "", "enu", "/var/packages/demo", info));
    EXPECT_EQ(ReadText("/tmp/seen"), "demo\n");
}

TEST(Confinement, RootRunsNoProgramThatAPackageHasLinkedIntoUsrLocal)
{
    Install(TestPackage("demo"), Unbooted());
    const std::string archive = TestPackage("demo", "2").Pack();
    for (const std::string tool : {"rm", "gzip"}) {
        // Each decoy logs its name and then runs the real tool, so the upgrade would work either
        // way and only the log tells whether a decoy was used.
        WriteScript("/usr/local/bin/" + tool, "echo $0 >>/tmp/ran; exec /bin/" + tool + " \"$@\"");
    }
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    EXPECT_EQ(TryInstall(archive, Unbooted())["success"], true);
    EXPECT_EQ(ReadText("/tmp/ran"), "");
}

TEST(Confinement, AWizardIsNotTakenFromAFileThatAnotherUserLeft)
{
    // The answer is written by a child that has become nobody, not by the user that started the
    // script.
    const std::string forged = R"(#!/bin/sh
        setpriv --reuid nobody sh -c 'echo [] >"$QUORPKG_TEMP_LOGFILE"')";
    TestPackage("demo")
        .Without("conf/privilege")
        .Member("WIZARD_UIFILES/install_uifile.sh", forged, 0755)
        .WriteMembers("/tmp/unpacked");
    PackageInfo info;
    info.package = "demo";
    EXPECT_FALSE(QUORPackageCore::Modules::getPackageInfoService().LoadInstallWizardByPath(
        "", "enu", "/tmp/unpacked", "", info));
    EXPECT_TRUE(info.wizard.isNull());
}

} // namespace
} // namespace test
