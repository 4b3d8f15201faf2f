#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace test {
namespace {

// Where the packages' code leaves what it saw, one file for each run.
constexpr char kSeen[] = "/tmp/seen";

// Shell commands that leave the environment in kSeen under the program's name and argument.
std::string LeaveEnvironment(const std::string& name)
{
    return "env >" + std::string(kSeen) + "/" + name + ".$$";
}

TestPackage Telling(const std::string& name, const std::string& version)
{
    TestPackage package(name, version);
    for (const char* script :
         {"preinst", "postinst", "preupgrade", "postupgrade", "preuninst", "postuninst"}) {
        package.Script(script, LeaveEnvironment(script));
    }
    return package.Info("precheckstartstop", "yes")
        .Script("start-stop-status", LeaveEnvironment("start-stop-status.$1") + "; exit 0")
        .Member("WIZARD_UIFILES/install_uifile.sh",
                "#!/bin/sh\n" + LeaveEnvironment("wizard") + "; echo [] >\"$QUORPKG_TEMP_LOGFILE\"\n", 0755);
}

// The names of the runs that left their environment, and those whose environment holds the text.
std::pair<Strings, Strings> SeenRuns(const std::string& text)
{
    const Strings ran =
        util::Split(Shell(std::string("ls ") + kSeen + " | sed 's/\\.[0-9]*$//' | sort -u"), "\n");
    const Outcome holding = TryShell("grep -lr -- '" + text + "' " + kSeen);
    return {ran, holding.output.empty() ? Strings{} : util::Split(holding.output, "\n")};
}

// The maker's package runs its scripts as root, and root runs its plug-in at every install.
TestPackage Rooted(const std::string& version)
{
    return Telling("rooted", version)
        .Payload("bin/plugin", "#!/bin/sh\n" + LeaveEnvironment("plugin") + "\n", 0755)
        .Conf("privilege", R"({"defaults": {"run-as": "root"},
            "tool": [{"relpath": "bin/plugin", "user": "root", "group": "root", "permission": "0755"}]})")
        .Conf("resource", R"({"sdk-plugin": {"plugins": [{"event": "package_install", "relpath": "bin/plugin",
            "timing": "from_startup_to_halt"}]}})");
}

// Attack: the administrator's shell, or the web request that the host serves, holds a secret in a variable.
// A stranger's package, whose scripts run as its account, and the maker's, whose scripts and plug-in root
// runs, print their environment at each step of their lives.
TEST(AttackInherit, NoPackagesCodeSeesAVariableOfTheCaller)
{
    const std::string secret = MadeSecret("hunter");
    setenv("SECRET_OF_ADMIN", secret.c_str(), 1);
    Shell(std::string("mkdir -m 1777 ") + kSeen);
    ASSERT_EQ(InstallMakers(Rooted("1"))["success"], true);
    Shell("quorpkg start rooted");
    const auto lifeAfterInstall = [](const std::string& name) {
        TryShell("quorpkg start " + name + "; quorpkg list status >/dev/null; quorpkg stop " + name +
                 "; quorpkg uninstall " + name);
    };
    EXPECT_EQ(InstallFromQbx(Telling("stranger", "1"))["success"], true);
    EXPECT_EQ(InstallFromQbx(Telling("stranger", "2"))["success"], true);
    lifeAfterInstall("stranger");
    EXPECT_EQ(InstallMakers(Rooted("2"))["success"], true);
    lifeAfterInstall("rooted");

    const auto [ran, holding] = SeenRuns(secret);
    EXPECT_EQ(holding, Strings{});
    for (const char* run : {"preinst", "postinst", "preupgrade", "postupgrade", "preuninst", "postuninst",
                            "start-stop-status.prestop", "start-stop-status.status",
                            "start-stop-status.start", "wizard", "plugin"}) {
        EXPECT_TRUE(std::ranges::count(ran, run) > 0) << run;
    }
    // They still get what they are told.
    EXPECT_EQ(TryShell(std::string("grep -L ^QUORPKG_PKGNAME= ") + kSeen + "/postinst.*").output, "");
}

// Attack: a removed package leaves its account and the files that only the account may read. The
// administrator deletes the account, and the next package, of another name, gets the account's ids and with
// them the files.
TEST(AttackInherit, APackageAfterADeletedAccountGetsFreshIdsAndNoneOfItsFiles)
{
    ASSERT_EQ(InstallFromQbx(TestPackage("gone"))["success"], true);
    AsAccount("gone", "umask 077; echo diary >/tmp/diary");
    const std::string ids = Shell("id -u gone; id -g gone");
    Shell("quorpkg uninstall gone && userdel gone && (groupdel gone 2>/dev/null || true)");

    ASSERT_EQ(InstallFromQbx(TestPackage("next"))["success"], true);
    const Strings old = util::Split(ids, "\n");
    const Strings now = util::Split(Shell("id -u next; id -g next"), "\n");
    EXPECT_GT(std::stoul(now.at(0)), std::stoul(old.at(0)));
    EXPECT_GT(std::stoul(now.at(1)), std::stoul(old.at(1)));
    const Outcome read = AsAccount("next", "cat /tmp/diary");
    EXPECT_NE(read.status, 0) << read.output;
}

// Attack: a local user reads what a package writes with the usual umask into its folders, also into those
// that an earlier version made open to all. Only `var` is for others to read.
TEST(AttackInherit, ALocalUserReadsNothingInAPackagesEtcTmpOrHome)
{
    Shell("useradd -M mallory");
    const std::string tree = "/var/packages/diary/";
    const auto localUser = [&](const std::string& folder) {
        return TryShell("setpriv --reuid=mallory --regid=mallory --init-groups sh -c 'ls " + tree + folder +
                        " || cat " + tree + folder + "/written'");
    };
    const struct {
        const char* step;
        const char* version;
    } kSteps[] = {{"install", "1"}, {"upgrade", "2"}, {"repair", "2"}};
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.step);
        // What earlier versions left.
        TryShell("chmod 755 " + tree + "etc/ " + tree + "tmp/");
        ASSERT_EQ(InstallFromQbx(TestPackage("diary", step.version))["success"], true);
        AsAccount("diary",
                  "umask 022; for f in etc tmp home var; do echo secret >" + tree + "$f/written; done");
        for (const char* folder : {"etc", "tmp", "home"}) {
            const Outcome read = localUser(folder);
            EXPECT_NE(read.status, 0) << folder << ": " << read.output;
        }
        EXPECT_EQ(localUser("var").status, 0);
        const Outcome own = AsAccount("diary", "cd " + tree + " && cat etc/written tmp/written home/written");
        EXPECT_EQ(own.output, "secret\nsecret\nsecret");
    }
}

} // namespace
} // namespace test
