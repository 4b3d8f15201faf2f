// Operations at the edges: read-only folders, kills and power cuts, and what each leaves behind.

#include "quorpkg/auto_upgrade.h"
#include "quorpkg/operation.h"
#include "quorpkg/tool.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/store.h"
#include "support/units.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace test {
namespace {

constexpr char kUnit[] = "/usr/local/lib/systemd/system/pkgctl-demo.service";
constexpr char kSlice[] = "/usr/local/lib/systemd/system/demo.slice";
constexpr char kPackageCommand[] = "/usr/quor/bin/quorpkg ";

void MountReadOnly(const std::string& folder)
{
    Shell("mount --bind " + folder + " " + folder + " && mount -o remount,bind,ro " + folder);
}

// Runs the package command and kills it at its `call`th wait for a child, which ends each step that it runs.
void KillCommandAt(int call, const std::string& arguments)
{
    const std::string inject = "-e inject=wait4:signal=SIGKILL:when=" + std::to_string(call);
    TryShell(kStrace + std::string("-qq -o /dev/null -e trace=wait4 ") + inject + " " + kPackageCommand +
             arguments);
}

// The names in a folder, or none when it is absent.
Strings NamesIn(const std::string& folder)
{
    return Exists(folder) ? List(folder) : Strings{};
}

// An uninstall that cannot remove the package's units must not report success, and its repeat, once the
// folder is writable, must take them.
TEST(Edges, AnUninstallRemovesTheUnitsOrFails)
{
    Install(TestPackage("demo"));
    ASSERT_TRUE(Exists(kUnit));
    MountReadOnly("/usr/local/lib/systemd/system");

    const bool reported = TryUninstall("demo")["success"] == true;
    EXPECT_FALSE(reported && Exists(kUnit)) << "reported done, and the unit is still there";
    Shell("umount /usr/local/lib/systemd/system");
    TryUninstall("demo");
    EXPECT_FALSE(Exists(kUnit));
    EXPECT_FALSE(Exists(kSlice));
}

// A removed package's slice is no unit of systemd any more.
TEST(Edges, ARemovedPackageLeavesNoSliceLoaded)
{
    Install(TestPackage("demo"));
    ASSERT_EQ(CodeOf(TryUninstall("demo")), 0);
    EXPECT_EQ(Shell("systemctl list-units --all --no-legend demo.slice"), "");
}

// The file in which the package's scripts report their progress is the operation's own.
TEST(Edges, AnInstallAndARemovalLeaveNoProgressFile)
{
    Install(TestPackage("demo"));
    EXPECT_FALSE(Exists(QUORPackageTool::PMSGetProgressPath("demo")));
    ASSERT_EQ(CodeOf(TryUninstall("demo")), 0);
    EXPECT_FALSE(Exists(QUORPackageTool::PMSGetProgressPath("demo")));
}

// A power cut right after an account file is renamed into place must leave it whole: the new file is flushed
// before the rename, and the folder after it.
TEST(Edges, AnAccountFileIsFlushedBeforeItReplacesTheOldOne)
{
    const std::string trace = "/tmp/accounts.trace";
    Shell(kStrace + std::string("-f -qq -y -e trace=fsync,fdatasync,syncfs,rename,renameat,renameat2 -o ") +
          trace + " " + kPackageCommand + "install " + TestPackage("demo").Pack());
    const Strings calls = ReadLines(trace);
    for (const std::string file : {"/etc/passwd", "/etc/group"}) {
        SCOPED_TRACE(file);
        const auto rename = std::ranges::find_if(calls, [&](const std::string& call) {
            return util::Contains(call, "\"" + file + ".") && util::Contains(call, "\"" + file + "\"");
        });
        ASSERT_NE(rename, calls.end()) << util::Join(calls, "\n");
        const std::string temporary =
            rename->substr(rename->find('"') + 1, rename->find("\", ") - rename->find('"') - 1);
        const auto flushes = [](const std::string& path) {
            return [path](const std::string& call) {
                return util::Contains(call, "sync(") && util::Contains(call, "<" + path + ">");
            };
        };
        EXPECT_TRUE(std::any_of(calls.begin(), rename, flushes(temporary))) << *rename;
        EXPECT_TRUE(std::any_of(rename, calls.end(), flushes("/etc"))) << *rename;
    }
}

// What the system's temporary folders hold of the package's operations, beside the folders that they share.
Strings TemporariesOf(const std::string& name)
{
    const std::set<std::string> shared = {"pkginstall", "quorpkg.tmp", "@quorpkg", "extract"};
    Strings left;
    for (const std::string folder : {"/volume1/@tmp", "/volume1/@tmp/pkginstall", "/volume1/@tmp/quorpkg.tmp",
                                     "/run/quorpkg/tmp", "/run/quorpkg/tmp/pkginstall"}) {
        for (const std::string& entry : NamesIn(folder)) {
            const bool others = folder.ends_with("quorpkg.tmp") && entry != name;
            if (!shared.contains(entry) && !others) {
                left.push_back(folder + "/" + entry);
            }
        }
    }
    return left;
}

// What an install killed while it first reads the archive unpacked is gone after the next install, removal
// and upgrade check.
TEST(Edges, WhatAKilledInstallReadFromTheArchiveDoesNotStay)
{
    const std::string archive = TestPackage("demo").Pack();
    const Strings volumeBefore = NamesIn("/volume1/@tmp");
    for (const int call : {1, 2, 3}) {
        KillCommandAt(call, "install " + archive);
    }
    Install(TestPackage("other"));
    TryUninstall("other");
    Shell(std::string(kPackageCommand) + "chkupgradepkg || true");

    EXPECT_EQ(TemporariesOf("other"), Strings{});
}

// An upgrade killed while the old version is stopped leaves its working folder, which its removal takes.
TEST(Edges, TheRemovalOfAPackageTakesTheFolderOfItsKilledUpgrade)
{
    Install(TestPackage("demo", "1"));
    Shell(std::string(kPackageCommand) + "start demo");
    KillCommandAt(16, "install " + TestPackage("demo", "2").Pack());
    ASSERT_TRUE(Exists("/var/packages/demo/INFO"));

    Shell(std::string(kPackageCommand) + "start demo || true");
    TryUninstall("demo");
    EXPECT_FALSE(Exists("/var/packages/demo"));
    EXPECT_FALSE(Exists("/volume1/@tmp/quorpkg.tmp/demo"));
}

// An automatic upgrade that is killed at a step, checked again and then removed leaves nothing of its own.
TEST(Edges, AKilledAutomaticUpgradeLeavesNothingOnceRepeatedAndRemoved)
{
    Store store;
    store.Offer(TracedPackage("demo", "2"));
    const auto check = [] {
        return QUORPackageTool::PMSCheckUpgrade(true, nullptr, nullptr, nullptr, true, false);
    };
    for (const char* step :
         {"demo 1 stop", "demo 1 postuninst", "demo 2 preinst", "demo 2 postupgrade", "demo 2 start"}) {
        SCOPED_TRACE(step);
        Install(TracedPackage("demo", "1"));
        PauseAt(step);
        ChildProcess host([&] { return check() ? 0 : 1; });
        ASSERT_TRUE(WaitUntil(IsPaused));
        host.Kill();
        PauseAt("");
        ASSERT_TRUE(WaitUntil([] { return !QUORPackageTemp::IsPackageLocked("demo"); }));

        EXPECT_TRUE(check());
        EXPECT_TRUE(IsPackageActive("demo"));
        EXPECT_EQ(CodeOf(TryUninstall("demo")), 0);
        EXPECT_EQ(TemporariesOf("demo"), Strings{});
        EXPECT_EQ(DownloadLeftovers(), "");
    }
}

// The resource record that an upgrade sets aside while the old version goes is the upgrade's own.
TEST(Edges, AnUpgradeLeavesNoCopyOfTheResourceRecord)
{
    Install(TestPackage("demo", "1"));
    Install(TestPackage("demo", "2"));
    EXPECT_EQ(Shell("ls /var/tmp | grep '^resource[.]demo[.]' || true"), "");
    EXPECT_FALSE(Exists("/usr/quor/etc/packages/<resource_records>/demo"));
}

// An upgrade killed after the old version's removal set its resource record aside: the repeat keeps the
// record, and what was set aside does not stay.
TEST(Edges, AnUpgradeKilledAfterTheOldVersionWentKeepsTheResourceRecord)
{
    Install(TestPackage("demo", "1"));
    const std::string record = ReadText("/var/packages/demo/conf/resource.own");
    const std::string archive = TestPackage("demo", "2").Pack();
    KillCommandAt(24, "install " + archive);
    ASSERT_TRUE(Exists("/var/packages/demo/INFO"));

    EXPECT_EQ(CodeOf(TryInstall(archive)), 0);
    EXPECT_EQ(ReadText("/var/packages/demo/conf/resource.own"), record);
}

} // namespace
} // namespace test
