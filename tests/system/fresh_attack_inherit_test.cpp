#include "quorpkg/errcode.h"
#include "quorpkg/operation.h"
#include "quorpkg/tool.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace test {
namespace {

// Where the packages' code leaves what it saw, one file for each package and step.
constexpr char kSeen[] = "/tmp/seen";

// An ordinary local user of the machine, who may write wherever everyone may.
std::string AsLocalUser(const std::string& commands)
{
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '" + commands + "'";
}

// Shell commands that leave the output of `probe` in kSeen under the package's name and the step.
std::string Leave(const std::string& probe, const std::string& step)
{
    return "(" + probe + ") >" + kSeen + "/$QUORPKG_PKGNAME." + step + " 2>&1";
}

// Each script of the package leaves what the probe says.
TestPackage Probing(TestPackage package, const std::string& probe)
{
    for (const char* script :
         {"preinst", "postinst", "preupgrade", "postupgrade", "preuninst", "postuninst"}) {
        package.Script(script, Leave(probe, script));
    }
    return package.Script("start-stop-status", "[ $1 = status ] || " + Leave(probe, "$1") + "; exit 0");
}

std::string Seen(const std::string& package, const std::string& step)
{
    return ReadText(std::string(kSeen) + "/" + package + "." + step);
}

void MakeSeenFolder()
{
    Shell(std::string("mkdir -p -m 1777 ") + kSeen);
}

// The stranger's archive, as an administrator installs it with the tool; whether it succeeded.
bool ToolSucceeds(const std::string& commands)
{
    const Outcome outcome = TryShell("timeout 140 " + commands);
    return outcome.status == 0 && util::Contains(outcome.output, "\"success\":true");
}

// What a host program does with an archive from anywhere, without packing it meanwhile.
Json::Value InstallArchive(const std::string& archive)
{
    return QUORPackageOperation::InstallPackagesFromQbx({archive}, true, "")->GetContexts().at(0).GetData();
}

// Attack: the host program runs with a umask of its own, 0 in a service that makes shared files, or 077. A
// package's scripts made their files with it during an operation, and with systemd's at a start: its data in
// var became writable by every local user, and so did the files that the maker's scripts made as root. Each
// script gets the umask of its start.
TEST(FreshAttackInherit, EveryScriptGetsTheUmaskOfItsStartWhateverTheCallers)
{
    MakeSeenFolder();
    // The stranger's scripts run as its account, the maker's as root.
    for (const auto& [callers, signer] :
         {std::pair{mode_t{0}, Signer::kStranger}, std::pair{mode_t{077}, Signer::kStranger},
          std::pair{mode_t{0}, Signer::kMaker}}) {
        const std::string name =
            "masked" + std::to_string(callers) + (signer == Signer::kMaker ? "root" : "");
        SCOPED_TRACE(name);
        const std::string privilege = signer == Signer::kMaker ? R"({"defaults": {"run-as": "root"}})"
                                                               : R"({"defaults": {"run-as": "package"}})";
        const auto package = [&](const std::string& version) {
            return Probing(TestPackage(name, version), "umask")
                .Conf("privilege", privilege)
                .Script("postinst", Leave("umask", "postinst") +
                                        "; echo settings >\"$QUORPKG_PKGVAR/settings\"; mkdir -p "
                                        "\"$QUORPKG_PKGVAR/cache\"");
        };
        const std::string first = package("1").Pack(signer);
        const std::string second = package("2").Pack(signer);
        const mode_t before = umask(callers);
        const Json::Value installed = InstallArchive(first);
        const bool started = !QUORPackageOperation::StartPackages({name}, "start", "enu", "")->HasError();
        const Json::Value upgraded = InstallArchive(second);
        // Root's own files for the package, and the data that its scripts made.
        const std::string rootsOpen = Shell(util::Format(
            "find /var/packages/%1$s/ /volume1/@appstore/%1$s /run/quorpkg /usr/local/lib/systemd "
            "/tmp/quorpkgmgr.log-%1$s -perm -o+w ! -type l 2>/dev/null || true",
            name.c_str()));
        const Outcome written = TryShell(AsLocalUser(util::Format(
            "echo mine >>/var/packages/%1$s/var/settings || touch /var/packages/%1$s/var/cache/mine",
            name.c_str())));
        const Json::Value removed = TryUninstall(name);
        umask(before);

        EXPECT_EQ(installed["success"], true) << installed;
        EXPECT_TRUE(started);
        EXPECT_EQ(upgraded["success"], true) << upgraded;
        EXPECT_EQ(removed["success"], true) << removed;
        EXPECT_NE(written.status, 0) << "a local user wrote into the package's data";
        EXPECT_EQ(rootsOpen, "");
        const std::string atStart = Seen(name, "start");
        EXPECT_EQ(atStart, "0022\n");
        for (const char* step :
             {"preinst", "postinst", "preupgrade", "postupgrade", "preuninst", "postuninst"}) {
            EXPECT_EQ(Seen(name, step), atStart) << step;
        }
    }
}

// Attack: the host program works in a folder of a local user's, and holds a descriptor of a secret that it
// did not mark to be closed. A package's scripts, root's of the maker's package and the account's of a
// stranger's, began in that folder and could use the descriptor. They begin at "/" and get only the standard
// streams.
TEST(FreshAttackInherit, NoScriptBeginsInTheCallersFolderOrGetsItsDescriptors)
{
    MakeSeenFolder();
    Shell("mkdir -m 777 /tmp/callers && chown nobody: /tmp/callers");
    const std::string secret = MadeSecret("descriptor");
    WriteFile("/root/secret", secret + "\n", 0600);
    const int held = open("/root/secret", O_RDONLY); // NOLINT: the caller's oversight, on purpose
    ASSERT_GE(held, 0);
    ASSERT_EQ(dup2(held, 47), 47);
    const std::string previous = Shell("pwd");
    ASSERT_EQ(chdir("/tmp/callers"), 0);
    // A host that writes to clients ignores a broken pipe, and one may block what it handles in a thread.
    const auto previousPipe = signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

    const std::string probe =
        "pwd; touch left-here; cat /proc/self/fd/47; ls /proc/self/fd | sort -n | tr \"\\n\" \" \"; "
        "grep -E \"^Sig(Blk|Ign)\" /proc/self/status";
    const Json::Value makers = InstallMakers(
        Probing(TestPackage("rootprobe"), probe)
            .Payload("bin/plugin", "#!/bin/sh\n(" + probe + ") >" + kSeen + "/rootprobe.plugin 2>&1\n", 0755)
            .Conf("privilege", R"({"defaults": {"run-as": "root"},
                "tool": [{"relpath": "bin/plugin", "user": "root", "group": "root", "permission": "0755"}]})")
            .Conf("resource",
                  R"({"sdk-plugin": {"plugins": [{"event": "package_install", "relpath": "bin/plugin",
                "timing": "from_startup_to_halt"}]}})"));
    // Its plug-in runs at the next install while it runs.
    const bool started = !QUORPackageOperation::StartPackages({"rootprobe"}, "start", "enu", "")->HasError();
    const Json::Value strangers = InstallFromQbx(Probing(TestPackage("ownprobe"), probe));
    TryUninstall("rootprobe");
    TryUninstall("ownprobe");
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    signal(SIGPIPE, previousPipe);
    ASSERT_EQ(chdir(previous.c_str()), 0);
    close(47);
    close(held);

    EXPECT_EQ(makers["success"], true) << makers;
    EXPECT_TRUE(started);
    EXPECT_EQ(strangers["success"], true) << strangers;
    EXPECT_EQ(List("/tmp/callers"), Strings{});
    EXPECT_NE(Seen("rootprobe", "plugin"), "");
    for (const char* package : {"rootprobe", "ownprobe"}) {
        for (const char* step : {"preinst", "postinst", "preuninst", "postuninst", "plugin"}) {
            if (std::string(package) == "ownprobe" && std::string(step) == "plugin") {
                continue;
            }
            const std::string seen = Seen(package, step);
            SCOPED_TRACE(std::string(package) + " " + step);
            EXPECT_TRUE(seen.starts_with("/\n")) << seen;
            EXPECT_FALSE(util::Contains(seen, secret)) << seen;
            EXPECT_FALSE(util::Contains(seen, " 47 ")) << seen;
            EXPECT_TRUE(util::Contains(seen, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000")) << seen;
        }
    }
}

// Every entry below a folder of the local user's that is not the user's own: what root or a package made in
// a place that the user chose.
std::string MadeInTheLocalUsersPlaces()
{
    return Shell("for d in $(find /tmp /var/tmp /volume1/@tmp -xdev -type d -user nobody 2>/dev/null); do "
                 "find \"$d\" -mindepth 1 ! -user nobody; done");
}

// Shell commands with which the local user takes the name first, in one of these forms.
enum class Squat {
    kLinkToOwnFolder,
    kLinkToNewFile,
    kHardLinkToOwnFile,
    kOwnFolder,
    kFifo
};

std::string Take(const std::string& path, Squat form)
{
    const std::string parent = "mkdir -p -m 777 \"$(dirname " + path + ")\" 2>/dev/null; ";
    switch (form) {
    case Squat::kLinkToOwnFolder:
        return parent + "ln -s /tmp/watch " + path;
    case Squat::kLinkToNewFile:
        return parent + "ln -s /tmp/watch/$(basename " + path + ") " + path;
    case Squat::kHardLinkToOwnFile:
        return parent + "touch /tmp/watch/$(basename " + path + ") && ln /tmp/watch/$(basename " + path +
               ") " + path;
    case Squat::kOwnFolder:
        return parent + "mkdir -m 777 " + path;
    case Squat::kFifo:
        return parent + "mkfifo -m 666 " + path;
    }
    return "false";
}

// Attack: before each operation a local user takes the names that root or the package's scripts use in the
// temporary folders that everyone may write, the system's and the volume's, as a link into a folder of the
// user's, a folder of the user's or a FIFO. Root's operations still succeed, neither root nor the package
// makes anything in the user's places, and the package's data carried through an upgrade stays unread.
class SquattedNames : public testing::TestWithParam<Squat> {};

TEST_P(SquattedNames, StopNoOperationAndGetNothingOfRootsOrThePackages)
{
    const std::string name = "squatted";
    const std::string secret = MadeSecret("carried");
    const auto package = [&](const std::string& version) {
        return TestPackage(name, version)
            .Script("postinst", "[ -e \"$QUORPKG_PKGVAR/secret\" ] || (umask 077; echo " + secret +
                                    " >\"$QUORPKG_PKGVAR/secret\"); echo 50 >\"$QUORPKG_PKG_PROGRESS_PATH\"; "
                                    "echo done >\"$QUORPKG_TEMP_LOGFILE\"")
            .Script("preupgrade", "cp -p \"$QUORPKG_PKGVAR/secret\" \"$QUORPKG_TEMP_UPGRADE_FOLDER/\"")
            .Script("postupgrade", "cat \"$QUORPKG_TEMP_UPGRADE_FOLDER/secret\" >/dev/null")
            .Script("start-stop-status", "echo ok >\"$QUORPKG_TEMP_LOGFILE\"; exit 0")
            .Pack(Signer::kStranger);
    };
    const std::string first = package("1");
    const std::string second = package("2");
    std::string squat = "mkdir -p -m 777 /tmp/watch";
    for (const std::string& path :
         Strings{"/tmp/quorpkg", "/tmp/@tmp", "/var/tmp/pkginstall", "/volume1/@tmp/pkginstall",
                 "/volume1/@tmp/@quorpkg", "/volume1/@tmp/quorpkg.tmp/" + name, "/tmp/quorpkgmgr.log-" + name,
                 "/tmp/install_progress_" + name, "/tmp/quorpkgctl.tmp-" + name, "/tmp/notify.config.lock"}) {
        squat += "; " + Take(path, GetParam());
    }
    const struct {
        const char* step;
        std::string commands;
    } kSteps[] = {{"install", "quorpkg install " + first}, {"start", "quorpkg start " + name},
                  {"stop", "quorpkg stop " + name},        {"upgrade", "quorpkg install " + second},
                  {"repair", "quorpkg install " + second}, {"uninstall", "quorpkg uninstall " + name}};
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.step);
        TryShell(AsLocalUser(squat) + " 2>/dev/null");
        EXPECT_TRUE(ToolSucceeds(step.commands));
        EXPECT_EQ(MadeInTheLocalUsersPlaces(), "");
        EXPECT_EQ(Shell("find /tmp/watch -type f ! -empty"), "");
        const Outcome found = TryShell(AsLocalUser("grep -rs -D skip --exclude-dir=archives " + secret +
                                                   " /tmp /var/tmp /volume1/@tmp"));
        EXPECT_EQ(found.output, "");
    }
}

INSTANTIATE_TEST_SUITE_P(FreshAttackInherit, SquattedNames,
                         testing::Values(Squat::kLinkToOwnFolder, Squat::kLinkToNewFile,
                                         Squat::kHardLinkToOwnFile, Squat::kOwnFolder, Squat::kFifo));

// Attack: the stranger's account fills the folders that outlive its versions with links to root's files and
// folders, links inside folders, FIFOs and a nest deeper than root may hold descriptors. Root's upgrade,
// repair and removal follow none of them, give nothing of root's to the account, and still succeed.
TEST(FreshAttackInherit, WhatTheAccountLeavesInItsFoldersStopsNoOperationAndReachesNothingOfRoots)
{
    WriteFile("/etc/victim", "root's\n", 0600);
    WriteFile("/etc/victims/file", "root's\n", 0600);
    ASSERT_EQ(InstallFromQbx(TestPackage("planter", "1"))["success"], true);
    const std::string plant =
        "for f in etc var tmp home; do cd /var/packages/planter/$f || exit 1; ln -s /etc/victim file; "
        "ln -s /etc/victims folder; mkdir -p sub; ln -s /etc/victim sub/file; ln -s /etc/victims sub/folder; "
        "mkfifo pipe; done; cd /var/packages/planter/tmp && i=0 && while [ $i -lt 1200 ]; do mkdir d && cd d "
        "&& i=$((i+1)); done";
    const struct {
        const char* step;
        const char* version;
    } kSteps[] = {{"upgrade", "2"}, {"repair", "2"}, {"uninstall", nullptr}};
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.step);
        AsAccount("planter", plant);
        const Json::Value outcome =
            step.version ? InstallFromQbx(TestPackage("planter", step.version)) : TryUninstall("planter");
        EXPECT_EQ(outcome["success"], true) << outcome;
        EXPECT_EQ(Shell("stat -c '%U:%G %a' /etc/victim /etc/victims /etc/victims/file"),
                  "root:root 600\nroot:root 755\nroot:root 600");
        EXPECT_EQ(ReadText("/etc/victim"), "root's\n");
        EXPECT_EQ(ReadText("/etc/victims/file"), "root's\n");
    }
}

// Attack: what the start of a stranger's package leaves running ignores the signal that a stop sends first.
// The stop waited for its end as long as the package's unit lets a stop take, an hour, and held the lock of
// all packages meanwhile, so that no other package could be installed. It waits for a short while, and no
// other operation waits for it.
TEST(FreshAttackInherit, AStrangersLeftoverThatIgnoresTheStopKeepsNoOtherOperationWaiting)
{
    ASSERT_EQ(
        InstallFromQbx(TestPackage("lingerer")
                           .Script("start-stop-status",
                                   "if [ $1 = start ]; then setsid sh -c \"trap \\\"\\\" TERM HUP INT; exec "
                                   "sleep 10000\" >/dev/null 2>&1 & fi; exit 0"))["success"],
        true);
    ASSERT_FALSE(QUORPackageOperation::StartPackages({"lingerer"}, "start", "enu", "")->HasError());
    ASSERT_TRUE(WaitUntil([] { return TryShell("pgrep -u lingerer").status == 0; }));

    const auto begun = std::chrono::steady_clock::now();
    ChildProcess stop([] { return TryShell("quorpkg stop lingerer").status; });
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const Json::Value other = TryInstall(TestPackage("neighbour").Pack(), Unbooted());
    EXPECT_NE(CodeOf(other), QUORPackageTool::kErrLockBusy) << other;
    EXPECT_EQ(other["success"], true) << other;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - begun < std::chrono::minutes(2)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ended = TryShell("pgrep -u lingerer").status != 0;
    }
    EXPECT_TRUE(ended) << Shell("ps -u lingerer -o pid,args || true");
}

// The limits of the shell that runs this, without their units.
constexpr char kLimits[] = "sed -n \"s/  *[a-z]*$//; 2,\\$p\" /proc/self/limits";

// Attack: a stranger's postinst leaves hundreds of processes, each in a session of its own and deaf to the
// signal of a stop. Its removal ends every one of them within a minute.
TEST(FreshAttackInherit, ARemovalEndsTheHundredsOfProcessesThatAStrangersPostinstLeft)
{
    constexpr int kLeft = 300;
    ASSERT_EQ(InstallFromQbx(TestPackage("swarm").Script(
                  "postinst", "i=0; while [ $i -lt " + std::to_string(kLeft) +
                                  " ]; do setsid sh -c \"trap \\\"\\\" TERM HUP INT; exec sleep 10000\" "
                                  ">/dev/null 2>&1 & i=$((i+1)); done"))["success"],
              true);
    ASSERT_TRUE(WaitUntil([] { return TryShell("pgrep -c -u swarm").output == std::to_string(kLeft); }));

    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(TryUninstall("swarm")["success"], true);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::minutes(1));
    EXPECT_NE(TryShell("pgrep -u swarm").status, 0) << Shell("pgrep -c -u swarm || true");
}

// Attack: the caller runs with limits of its own, which a root service may have raised for itself: any core
// dump, and as many descriptors as its hard limit lets. A stranger's scripts inherited them, and its account
// could use them as at its start it cannot. Every script gets the limits of its start.
TEST(FreshAttackInherit, AStrangersScriptsGetTheLimitsOfItsStartNotTheCallers)
{
    MakeSeenFolder();
    const std::string archive = Probing(TestPackage("limited"), kLimits).Pack(Signer::kStranger);
    const auto raise = [](int resource) {
        rlimit limit{};
        EXPECT_EQ(getrlimit(resource, &limit), 0);
        const rlimit previous = limit;
        limit.rlim_cur = limit.rlim_max;
        EXPECT_EQ(setrlimit(resource, &limit), 0);
        return previous;
    };
    const rlimit core = raise(RLIMIT_CORE);
    const rlimit files = raise(RLIMIT_NOFILE);
    const Json::Value installed = InstallArchive(archive);
    const bool started = !QUORPackageOperation::StartPackages({"limited"}, "start", "enu", "")->HasError();
    const Json::Value removed = TryUninstall("limited");
    setrlimit(RLIMIT_CORE, &core);
    setrlimit(RLIMIT_NOFILE, &files);

    EXPECT_EQ(installed["success"], true) << installed;
    EXPECT_TRUE(started);
    EXPECT_EQ(removed["success"], true) << removed;
    const std::string atStart = Seen("limited", "start");
    EXPECT_TRUE(util::Contains(atStart, "Max open files")) << atStart;
    for (const char* step : {"preinst", "postinst", "preuninst", "postuninst"}) {
        EXPECT_EQ(Seen("limited", step), atStart) << step;
    }
}

// Attack: a local user, and the package's own account, take a lock that root waits for: the locks of all
// packages, of one, of the queue and of the records that packages share, and the package's log, which every
// operation locks to write. None of them can even open one.
TEST(FreshAttackInherit, NeitherALocalUserNorThePackagesAccountCanHoldALockOfRoots)
{
    Install(TestPackage("locked"));
    ASSERT_TRUE(QUORPackageOperation::StopPackages({"locked"}, "stop", "enu", "")->GetErrorCode() == 0);
    const Strings locks =
        util::Split(Shell("ls -d /run/quorsdk/lock/* /var/cache/quorpkg/lock/* /usr/quor/etc/packages/*.lock "
                          "/run/quorpkg/*.lock /var/log/packages/locked.log 2>/dev/null; true"),
                    "\n");
    EXPECT_GE(locks.size(), 4U);
    for (const std::string& lock : locks) {
        SCOPED_TRACE(lock);
        EXPECT_NE(TryShell(AsLocalUser("flock -n " + lock + " true")).status, 0);
        EXPECT_NE(AsAccount("locked", "flock -n " + lock + " true").status, 0);
    }
}

// Attack: a stranger's postinst, which may remove the files that root made for it in /tmp, leaves a link to
// root's secret, a FIFO or a folder at their names. Root reads none of them as the script's message or
// progress, and the install ends.
TEST(FreshAttackInherit, RootReadsNoSecretOrFifoThatAStrangersScriptLeftAtItsFilesNames)
{
    const std::string secret = MadeSecret("message");
    WriteFile("/root/secret", secret + "\n", 0600);
    const struct {
        const char* form;
        const char* commands;
    } kForms[] = {{"link", "ln -s /root/secret"}, {"fifo", "mkfifo -m 600"}, {"folder", "mkdir"}};
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.form);
        const std::string name = std::string("replacer") + form.form;
        const std::string replace =
            std::string("for f in \"$QUORPKG_TEMP_LOGFILE\" \"$QUORPKG_PKG_PROGRESS_PATH\"; do ") +
            "rm -f \"$f\"; " + form.commands + " \"$f\"; done; true";
        const std::string archive = TestPackage(name)
                                        .Script("postinst", replace)
                                        .Script("start-stop-status", replace + "; exit 0")
                                        .Pack(Signer::kStranger);
        const Outcome installed = TryShell("timeout 100 quorpkg install " + archive);
        EXPECT_TRUE(util::Contains(installed.output, "\"success\":true")) << installed.output;
        EXPECT_FALSE(util::Contains(installed.output, secret));
        const Outcome started = TryShell("timeout 100 quorpkg start " + name + " && quorpkg list status");
        EXPECT_EQ(started.status, 0) << started.output;
        EXPECT_FALSE(util::Contains(started.output, secret));
        EXPECT_EQ(QUORPackageTool::PMSGetProgress(name), -1.0);
    }
}

// Attack: a stranger's scripts write far more into the message and the progress file that root reads back,
// and into their output, than any reply or log may hold. What root keeps of them stays bounded.
TEST(FreshAttackInherit, WhatAStrangersScriptsWriteForRootStaysBounded)
{
    const std::string flood = "head -c 100000000 /dev/zero | tr \"\\0\" x";
    const long before = PeakKiB();
    const Json::Value outcome = InstallFromQbx(
        TestPackage("flooder").Script("postinst", flood + " >\"$QUORPKG_TEMP_LOGFILE\"; " + flood +
                                                      " >\"$QUORPKG_PKG_PROGRESS_PATH\"; " + flood));
    EXPECT_EQ(outcome["success"], true);
    EXPECT_LE(Json::FastWriter().write(outcome).size(), 2UL * 1024 * 1024);
    EXPECT_LT(PeakKiB() - before, 40L * 1024);
    EXPECT_LE(std::stoul(Shell("stat -c %s /var/log/packages/flooder.log")), 4UL * 1024 * 1024);
}

} // namespace
} // namespace test
