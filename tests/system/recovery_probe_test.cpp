#include "support/lifecycle.h"
#include "support/power_cut.h"
#include "support/processes.h"
#include "support/sweep.h"
#include "support/tracer.h"
#include "support/units.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

// What the next operation on a package finds after a recovery that was itself cut short, after a power cut
// that the system boots from or that a removal follows, after a folder that filled or turned read-only
// during a step, and after a removal of a payload with odd members.
namespace test {
namespace {

const std::string kCommand = kPackageCommand;
const std::string kBreak = "/tmp/break-postinst";

void Remove(const std::string& name)
{
    if (Exists("/var/packages/" + name)) {
        TryUninstall(name);
    }
}

// The archives of the two versions of "demo": the first fails its postinst while kBreak is there, so that it
// can be left for repair.
struct Archives {
    std::string first;
    std::string second;
};

Archives Pack(bool traced)
{
    const auto make = [&](const std::string& version) {
        return traced ? TracedPackage("demo", version) : TestPackage("demo", version);
    };
    return {make("1").Script("postinst", "! test -e " + kBreak).Pack(), make("2").Pack()};
}

Strings CommandOf(const std::string& operation, const Archives& archives)
{
    if (operation == "uninstall" || operation == "start" || operation == "stop") {
        return {kCommand, operation, "demo"};
    }
    return {kCommand, "install", operation == "upgrade" ? archives.second : archives.first};
}

// Leaves "demo" as the operation finds it, with the user's data, and gives the operation's command.
Strings PrepareFor(const std::string& operation, const Archives& archives)
{
    Remove("demo");
    if (operation == "install") {
        Shell("userdel demo 2>/dev/null; groupdel demo 2>/dev/null; true");
        return CommandOf(operation, archives);
    }
    if (operation == "repair") {
        WriteFile(kBreak, "");
    }
    QUORPackageCore::PackageInstallParam param;
    param.startAfterInstall = operation != "start";
    param.signatureRequired = false;
    TryInstall(archives.first, param);
    std::remove(kBreak.c_str());
    WriteUserData();
    return CommandOf(operation, archives);
}

std::string Text(const Strings& command)
{
    return util::Join(command, " ");
}

// Of `calls`, `count` spread over them, from 1.
std::vector<long> Spread(long calls, long count)
{
    std::vector<long> points;
    count = std::min(calls, count);
    for (long point = 0; point < count; ++point) {
        points.push_back(1 + point * calls / count);
    }
    return points;
}

// The operation run through, twice, as the first run leaves the shared folders that each later one finds:
// how many calls of the kind it makes, and what it leaves.
void RunWhole(const std::string& operation, const Archives& archives, CallKind kind, long& calls,
              SystemState& done)
{
    for (int run = 0; run < 2; ++run) {
        const TracedRun whole = RunTraced(PrepareFor(operation, archives), kind);
        ASSERT_EQ(whole.status, 0);
        calls = whole.calls;
        done = StateNow();
    }
}

// A case is "operation kind": the operation killed with its whole process tree at a call of the kind, then
// its repeat, which is to finish what the kill left, killed in turn at a call of the kind, then the repeat
// run through.
class KilledRecovery : public testing::TestWithParam<std::string> {};

// Killed recoveries leave what each left for the next: the last run ends as one that nothing stopped.
TEST_P(KilledRecovery, IsFinishedByTheNextRun)
{
    const Strings words = util::Split(GetParam(), " ");
    const std::string& operation = words.at(0);
    const CallKind kind = CallKindNamed(words.at(1));
    const Archives archives = Pack(false);
    long calls = 0;
    SystemState done;
    ASSERT_NO_FATAL_FAILURE(RunWhole(operation, archives, kind, calls, done));
    ASSERT_GT(calls, 0);
    int points = 0;
    for (const long first : Spread(calls, 3)) {
        for (const long second : Spread(calls, 3)) {
            SCOPED_TRACE("killed at call " + std::to_string(first) + ", then its repeat at call " +
                         std::to_string(second) + " of " + std::to_string(calls));
            const Strings command = PrepareFor(operation, archives);
            RunTraced(command, kind, first);
            ASSERT_NO_FATAL_FAILURE(AwaitTheKilledOperation());
            RunTraced(command, kind, second);
            ASSERT_NO_FATAL_FAILURE(AwaitTheKilledOperation());
            ExpectConsistent();
            const Outcome last = TryShell(Text(command) + " 2>&1");
            EXPECT_EQ(last.status, 0) << last.output;
            ExpectSame(done, StateNow());
            ExpectConsistent();
            EXPECT_TRUE(operation == "install" || operation == "uninstall" || IsUserDataIntact());
            ++points;
            if (HasFailure()) {
                return;
            }
        }
    }
    std::cout << "[ PROBE    ] " << points << " pairs of kills of " << calls << " calls" << std::endl;
}

std::string CaseName(const testing::TestParamInfo<std::string>& info)
{
    return util::ReplaceAll(util::ReplaceAll(info.param, " ", "_"), "-", "_");
}

INSTANTIATE_TEST_SUITE_P(RecoveryProbe, KilledRecovery,
                         testing::Values("upgrade rename", "upgrade unlink", "upgrade fsync",
                                         "upgrade create", "uninstall rename", "uninstall unlink",
                                         "install rename", "install unlink", "repair rename",
                                         "repair unlink"),
                         CaseName);

// A case is "operation kind": the operation killed with its whole process tree at each call of the kind, or
// at as many as a case has time for, spread over the run, and then run again.
class KilledAtEachCall : public testing::TestWithParam<std::string> {};

// As many as a case has time for under the sanitizer beside the whole suite.
constexpr long kPointsOfACase = 24;

// The repeat after each kill ends as a run that nothing stopped; a fresh install's removal after a kill
// leaves no more than one after a whole install.
TEST_P(KilledAtEachCall, IsFinishedByTheRepeat)
{
    const Strings words = util::Split(GetParam(), " ");
    const std::string& operation = words.at(0);
    const CallKind kind = CallKindNamed(words.at(1));
    const Archives archives = Pack(false);
    const Strings removal = {kCommand, "uninstall", "demo"};
    long calls = 0;
    SystemState done;
    ASSERT_NO_FATAL_FAILURE(RunWhole(operation, archives, kind, calls, done));
    if (calls == 0) {
        std::cout << "[ PROBE    ] no call of the kind" << std::endl;
        return;
    }
    SystemState removed;
    if (operation == "install") {
        RunTraced(removal, kind);
        Listing();
        removed = StateNow();
    }
    int points = 0;
    for (const long call : Spread(calls, kPointsOfACase)) {
        SCOPED_TRACE("killed at call " + std::to_string(call) + " of " + std::to_string(calls));
        Strings command = PrepareFor(operation, archives);
        RunTraced(command, kind, call);
        ASSERT_NO_FATAL_FAILURE(AwaitTheKilledOperation());
        ExpectConsistent();
        RunTraced(command, kind);
        ExpectSame(done, StateNow());
        ExpectConsistent();
        if (operation == "install") {
            command = PrepareFor(operation, archives);
            RunTraced(command, kind, call);
            ASSERT_NO_FATAL_FAILURE(AwaitTheKilledOperation());
            RunTraced(removal, kind);
            ExpectNoMoreThan(removed, StateNow());
        }
        ++points;
        if (HasFailure()) {
            return;
        }
    }
    std::cout << "[ PROBE    ] killed at " << points << " of " << calls << " calls" << std::endl;
}

Strings DenseCases()
{
    Strings cases;
    for (const char* operation :
         {"install", "upgrade", "uninstall", "repair", "reinstall", "stop", "start"}) {
        for (const char* kind : {"create", "mkdir", "chmod", "chown", "fsync", "symlink", "rmdir", "link"}) {
            cases.push_back(std::string(operation) + " " + kind);
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RecoveryProbe, KilledAtEachCall, testing::ValuesIn(DenseCases()), CaseName);

// A file system that an upgrade writes, made full or read-only while one of its steps runs.
struct Fault {
    const char* name;
    std::string folder;
    bool readOnly;
};

void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << fault.name;
}

// The shell commands that make a fault and clear it again.
struct FaultCommands {
    std::string make;
    std::string clear;
};

// A full file system keeps no more room than a page.
FaultCommands CommandsOf(const Fault& fault)
{
    // The registry on a file system of its own, so that it can be filled.
    if (fault.folder == "/var/packages") {
        Shell("cp -a /var/packages /tmp/registry && mount -t tmpfs registry -o size=64m /var/packages && "
              "cp -a /tmp/registry/. /var/packages/ && rm -rf /tmp/registry");
    }
    const std::string size = util::Trim(Shell("df --output=size -B1 " + fault.folder + " | tail -1"));
    if (fault.readOnly) {
        return {"mount -o remount,bind,ro " + fault.folder, "mount -o remount,bind,rw " + fault.folder};
    }
    return {"mount -o remount,size=$(( $(df --output=used -B4096 " + fault.folder +
                " | tail -1) * 4096 + 4096 )) " + fault.folder,
            "mount -o remount,size=" + size + " " + fault.folder};
}

// An operation on "demo" that a fault meets while a step runs, in the form of the command's answer that
// `mode` asks for.
struct OperationEnd {
    int status;
    /// Once the fault is cleared: a read-only volume or registry lists its packages broken while it lasts.
    Strings listing;
    std::string answer;
};

// The operation's command, with `mode` after its word.
std::string Asking(Strings command, const std::string& mode)
{
    command.insert(command.begin() + 2, mode);
    return Text(command);
}

OperationEnd OperationUnder(const FaultCommands& commands, const Archives& archives,
                            const std::string& operation, const std::string& step, const std::string& mode)
{
    // The steps' own folder stays writable, so that a paused step can be let go on.
    Shell("mountpoint -q /tmp/steps || mount --bind /tmp/steps /tmp/steps");
    const std::string command = Asking(PrepareFor(operation, archives), mode);
    PauseAt(step);
    ChildProcess run([&] { return TryShell(command + " >/dev/shm/answer 2>&1").status; });
    EXPECT_TRUE(WaitUntil(IsPaused)) << "the step was not reached";
    Shell(commands.make);
    PauseAt("");
    const int status = run.Wait();
    AwaitTheKilledOperation();
    ExpectConsistent();
    Shell(commands.clear + "; rm -f /tmp/steps/paused");
    return {status, Listing(), ReadText("/dev/shm/answer")};
}

// A case is "operation fault share": the fault made at each of a share of the operation's steps.
class FaultMidway : public testing::TestWithParam<std::tuple<std::string, Fault, int>> {};

constexpr int kStepShares = 2;

int FailuresSoFar()
{
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// The operation ends as a whole run does, or otherwise says by its status that it failed; once the fault is
// cleared, the list shows what a whole run leaves if it said it succeeded, and its repeat leaves that.
TEST_P(FaultMidway, IsFinishedByTheRepeatOnceCleared)
{
    const auto& [operation, fault, share] = GetParam();
    const FaultCommands commands = CommandsOf(fault);
    const Archives archives = Pack(true);
    Strings steps;
    SystemState done;
    for (int run = 0; run < 2; ++run) {
        const std::string command = Text(PrepareFor(operation, archives));
        TakeSteps();
        ASSERT_EQ(TryShell(command).status, 0);
        steps = TakeSteps();
        Listing();
        done = StateNow();
    }
    std::set<std::string> seen;
    std::erase_if(steps, [&](const std::string& step) { return !seen.insert(step).second; });
    ASSERT_FALSE(steps.empty());
    Strings failed;
    for (std::size_t at = share; at < steps.size(); at += kStepShares) {
        const std::string& step = steps[at];
        SCOPED_TRACE("made so while \"" + step + "\" runs");
        const int before = FailuresSoFar();
        const auto [status, listing, answer] = OperationUnder(commands, archives, operation, step, "--json");
        // systemd ends a unit whatever its stop command reports: a stop that failed has stopped the package
        // all the same, and says so.
        const bool stoppedAnyway = operation == "stop" && util::Contains(answer, "The package is stopped");
        EXPECT_EQ(status == 0 || stoppedAnyway, listing == done.listing)
            << "the command says otherwise than the list: " << util::Join(listing, ", ") << "\n"
            << answer;
        const Outcome repeat = TryShell(Text(CommandOf(operation, archives)) + " 2>&1");
        // The record of a resource counts its acquisitions, which a failed run adds to.
        const SystemState now = StateNow();
        EXPECT_EQ(now.listing, done.listing) << repeat.output;
        EXPECT_EQ(now.running, done.running);
        EXPECT_EQ(NamesApart(done, now), "");
        ExpectConsistent();
        EXPECT_TRUE(operation == "install" || operation == "uninstall" || IsUserDataIntact());
        if (FailuresSoFar() > before) {
            failed.push_back(step);
        }
    }
    std::cout << "[ PROBE    ] at " << steps.size() << " steps: " << util::Join(steps, ", ") << "; failed at "
              << failed.size() << ": " << util::Join(failed, ", ") << std::endl;
}

const Fault kFaults[] = {{"volume_full", "/volume1", false},
                         {"volume_read_only", "/volume1", true},
                         {"registry_full", "/var/packages", false},
                         {"registry_read_only", "/var/packages", true},
                         {"tmp_full", "/tmp", false},
                         {"tmp_read_only", "/tmp", true},
                         {"run_full", "/run", false}};

INSTANTIATE_TEST_SUITE_P(RecoveryProbe, FaultMidway,
                         testing::Combine(testing::Values("upgrade", "install", "uninstall", "start", "stop",
                                                          "repair", "reinstall"),
                                          testing::ValuesIn(kFaults), testing::Range(0, kStepShares)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).name + "_" +
                                    std::to_string(std::get<2>(info.param));
                         });

// A case is an operation, a fault and the step while which it comes, each where a user was found to be told
// otherwise than the list then shows.
struct FaultAtAStep {
    const char* name;
    const char* operation;
    Fault fault;
    const char* step;
};

void PrintTo(const FaultAtAStep& row, std::ostream* out)
{
    *out << row.name;
}

class FaultsAtSteps : public testing::TestWithParam<FaultAtAStep> {
protected:
    // What a whole run of the operation leaves; the first run makes what each later one finds.
    SystemState Done(const Archives& archives) const
    {
        SystemState done;
        for (int run = 0; run < 2; ++run) {
            const Strings command = PrepareFor(GetParam().operation, archives);
            EXPECT_EQ(TryShell(Text(command)).status, 0);
            Listing();
            done = StateNow();
        }
        return done;
    }
};

// What users see, in each form of the answer, and what they should see:
// - an upgrade or reinstall of a running package whose new version cannot start, as the volume or the
//   registry turns read-only under it: asked for as --text it exits 1 with "but its start failed"; from a
//   program, which reads the JSON answer, it exits 0 with "success": true at the top, and the list shows the
//   package "broken", "start_failed" or "stop". Each form should exit 1.
// - a fresh install or a repair while whose postreplace the registry turns read-only exits 0 in both forms
//   ("installed 1", "repaired 1"), and the list, once the registry is writable again, shows it "broken"; it
//   should fail, or leave it "stop".
// - a stop while whose first step the registry turns read-only: systemd ends the unit whatever the command
//   reports, so the package is stopped; the command fails, as what the package held was not all given back,
//   and says that it is stopped and what to do.
TEST_P(FaultsAtSteps, TheCommandSaysWhatTheListShowsOnceTheFaultIsCleared)
{
    const FaultAtAStep& row = GetParam();
    const FaultCommands commands = CommandsOf(row.fault);
    const Archives archives = Pack(true);
    const SystemState done = Done(archives);
    for (const char* mode : {"--text", "--json"}) {
        SCOPED_TRACE(mode);
        const OperationEnd end = OperationUnder(commands, archives, row.operation, row.step, mode);
        if (std::string(row.operation) == "stop") {
            EXPECT_NE(end.status, 0);
            EXPECT_EQ(end.listing, done.listing);
            EXPECT_TRUE(util::Contains(end.answer, "The package is stopped") &&
                        util::Contains(end.answer, "make the registry writable, then stop it again"))
                << end.answer;
            continue;
        }
        EXPECT_EQ(end.status == 0, end.listing == done.listing)
            << "exit status " << end.status << ", listed " << util::Join(end.listing, ", ")
            << " where a whole run leaves " << util::Join(done.listing, ", ") << "; answered:\n"
            << end.answer;
    }
}

// Once the fault is cleared the user repeats the operation, which says that it succeeded, and yet:
// - the repeat of the upgrade ("demo: repaired 2") or of the reinstall ("demo: reinstalled 1") leaves the
//   package stopped, or without its mark that it is to run, where it ran before; it should run again, as it
//   does after a repeat that follows a kill;
// - the stop's repeat leaves the package's mark that it is to run, so that it would start with the system.
TEST_P(FaultsAtSteps, TheRepeatOnceTheFaultIsClearedLeavesWhatAWholeRunDoes)
{
    const FaultAtAStep& row = GetParam();
    const FaultCommands commands = CommandsOf(row.fault);
    const Archives archives = Pack(true);
    const SystemState done = Done(archives);
    const OperationEnd end = OperationUnder(commands, archives, row.operation, row.step, "--json");
    const Outcome repeat = TryShell(Asking(CommandOf(row.operation, archives), "--text") + " 2>&1");
    EXPECT_EQ(repeat.status, 0) << repeat.output;
    const SystemState now = StateNow();
    EXPECT_EQ(now.listing, done.listing)
        << "after the fault, listed " << util::Join(end.listing, ", ") << "; the repeat said:\n"
        << repeat.output;
    EXPECT_EQ(now.running, done.running);
    EXPECT_EQ(NamesApart(done, now), "") << "the repeat said:\n" << repeat.output;
    EXPECT_TRUE(std::string(row.operation) == "install" || IsUserDataIntact());
}

INSTANTIATE_TEST_SUITE_P(
    RecoveryProbe, FaultsAtSteps,
    testing::Values(
        FaultAtAStep{
            "upgrade_volume_read_only", "upgrade", {"", "/volume1", true}, "demo 2 acquire-postinst"},
        FaultAtAStep{"upgrade_registry_read_only", "upgrade", {"", "/var/packages", true}, "demo 2 postinst"},
        FaultAtAStep{
            "install_registry_read_only", "install", {"", "/var/packages", true}, "demo 1 postreplace"},
        FaultAtAStep{"stop_registry_read_only", "stop", {"", "/var/packages", true}, "demo 1 stop"},
        FaultAtAStep{
            "repair_registry_read_only", "repair", {"", "/var/packages", true}, "demo 1 postreplace"},
        FaultAtAStep{
            "reinstall_registry_read_only", "reinstall", {"", "/var/packages", true}, "demo 1 start"}),
    [](const auto& info) { return std::string(info.param.name); });

// A payload with odd members, made by shell commands in its folder.
struct OddPayload {
    const char* what;
    const char* commands;
};

// A package whose payload holds odd members is refused and leaves nothing, or is installed; then its removal,
// also when it is killed at a removal of a name and repeated, leaves no more than that of a plain package.
TEST(RecoveryProbe, ARemovalOfAnOddPayloadLeavesNoMoreThanThatOfAPlainOne)
{
    const OddPayload cases[] = {
        {"a pipe", "mkfifo pipe"},
        {"a link that leads out", "ln -s /etc/shadow shadow && ln -s ../../../.. up"},
        {"links that lead to each other", "ln -s b a && ln -s a b"},
        {"a hard link", "echo x >one && ln one two"},
        {"a folder that no one may enter",
         "mkdir -p closed/inner && echo x >closed/inner/file && chmod 0 closed"},
        {"a file that no one may read", "echo x >secret && chmod 0 secret"},
        {"a folder that cannot be written", "mkdir -p fixed/inner && echo x >fixed/file && chmod 0555 fixed"},
        {"a deep tree", "p=.; for i in $(seq 120); do p=$p/d; done; mkdir -p $p && echo x >$p/file"},
        {"odd names", "touch ./-rf ./'a b' ./'line\nbreak' ./... ./'*'"},
        {"many files", "mkdir many && cd many && seq 3000 | xargs touch && cd .."},
    };
    // Packed first, as the archives lie where the state is taken.
    std::vector<std::string> archives;
    for (const auto& odd : cases) {
        archives.push_back(TestPackage("demo", "1")
                               .BeforePacking(std::string("cd ../payload && ") + odd.commands +
                                              " && tar czf ../members/package.tgz . && cd ../members")
                               .Pack());
    }
    const std::string plain = TestPackage("demo", "1").Pack();
    const Strings removal = {kCommand, "uninstall", "demo"};
    Remove("demo");
    ASSERT_EQ(TryShell(kCommand + " install " + plain).status, 0);
    ASSERT_EQ(RunTraced(removal, CallKind::kUnlink).status, 0);
    Listing();
    const SystemState removed = StateNow();
    int points = 0;
    for (std::size_t at = 0; at < std::size(cases); ++at) {
        const char* what = cases[at].what;
        const std::string& archive = archives[at];
        SCOPED_TRACE(what);
        const std::string install = Text({kCommand, "install", "--text", archive, "2>&1"});
        const Outcome installed = TryShell(install);
        std::cout << "[ ODD      ] " << what << ": " << installed.output.substr(0, 300) << std::endl;
        if (installed.status != 0) {
            ++points;
            ExpectNoMoreThan(removed, StateNow());
            continue;
        }
        const TracedRun whole = RunTraced(removal, CallKind::kUnlink);
        EXPECT_EQ(whole.status, 0);
        ExpectNoMoreThan(removed, StateNow());
        for (const long call : Spread(whole.calls, 4)) {
            SCOPED_TRACE("the removal killed at call " + std::to_string(call) + " of " +
                         std::to_string(whole.calls));
            ASSERT_EQ(TryShell(install).status, 0);
            RunTraced(removal, CallKind::kUnlink, call);
            ASSERT_NO_FATAL_FAILURE(AwaitTheKilledOperation());
            ExpectConsistent();
            const TracedRun repeat = RunTraced(removal, CallKind::kUnlink);
            EXPECT_EQ(repeat.status, 0);
            ExpectNoMoreThan(removed, StateNow());
            ++points;
        }
    }
    std::cout << "[ PROBE    ] " << points << " points" << std::endl;
}

// What a boot after a power cut finds gone: what lay in memory, and every process of the package.
void Reboot()
{
    Shell("systemctl kill -s KILL pkgctl-demo.service demo.slice 2>/dev/null; "
          "systemctl reset-failed 2>/dev/null; "
          "rm -rf /run/QVXTaskMgr/* /run/quorpkg /run/quorsdk/lock/* /run/quorpkg_progress_* "
          "/run/.package_upgrade_progress /tmp/@tmp.* /tmp/steps/demo.running; true");
}

// A case is "operation share": the operation cut at each of a share of its cuts.
class CutAndBoot : public testing::TestWithParam<std::tuple<std::string, int>> {};

// The cuts of an operation are shared out among this many cases, each within the time of one case.
constexpr int kShares = 12;

// The operation cut before each of the share's cuts, what was not flushed lost and the system booted again;
// then `next` runs and judges what it left, and the user's data is whole. Gives the number of cuts made, up
// to the first failure.
int CutAndBootAtEach(const std::string& operation, const Archives& archives, const Strings& cuts, int share,
                     const std::function<void()>& next)
{
    int points = 0;
    for (std::size_t at = share; at < cuts.size(); at += kShares, ++points) {
        SCOPED_TRACE("cut before " + cuts[at]);
        const Traces run = Traced(Text(PrepareFor(operation, archives)), cuts[at]);
        LoseUnflushed(run.calls);
        Reboot();
        next();
        EXPECT_TRUE(operation == "install" || IsUserDataIntact());
        if (testing::Test::HasFailure()) {
            break;
        }
    }
    return points;
}

// After a power cut and the boot, the repeat of the operation leaves its version whole, as an uncut run
// does, with the user's data.
TEST_P(CutAndBoot, TheRepeatLeavesTheWholeVersion)
{
    const auto& [operation, share] = GetParam();
    const Archives archives = Pack(true);
    Traced(Text(PrepareFor(operation, archives)));
    const std::string command = Text(PrepareFor(operation, archives));
    const Traces uncut = Traced(command);
    ASSERT_TRUE(uncut.succeeded) << uncut.output;
    const DiskState whole = DiskNow();
    const Strings cuts = CutsOf(uncut.calls);
    const int points = CutAndBootAtEach(operation, archives, cuts, share, [&] {
        const Outcome repeat = TryShell(command + " 2>&1");
        EXPECT_EQ(DiskNow(), whole) << "after the repeat: " << repeat.output;
    });
    std::cout << "[ PROBE    ] " << points << " of " << cuts.size() << " cuts" << std::endl;
}

// A case is "operation share": the operation cut at each of a share of its cuts, then the package removed.
class CutThenRemoval : public testing::TestWithParam<std::tuple<std::string, int>> {};

// The removal after a cut leaves what a removal after an uncut run leaves: the package's data and account.
TEST_P(CutThenRemoval, LeavesOnlyWhatARemovalKeeps)
{
    const auto& [operation, share] = GetParam();
    const Archives archives = Pack(true);
    const std::string removal = kCommand + " uninstall demo 2>&1";
    Traced(Text(PrepareFor(operation, archives)));
    const std::string command = Text(PrepareFor(operation, archives));
    const Traces uncut = Traced(command);
    ASSERT_TRUE(uncut.succeeded) << uncut.output;
    ASSERT_EQ(TryShell(removal).status, 0);
    // The first list makes the cache that each later one finds.
    Listing();
    const SystemState removed = StateNow();
    const Strings cuts = CutsOf(uncut.calls);
    const int points = CutAndBootAtEach(operation, archives, cuts, share, [&] {
        const Outcome removing = TryShell(removal);
        EXPECT_EQ(removing.status, 0) << removing.output;
        ExpectNoMoreThan(removed, StateNow());
    });
    std::cout << "[ PROBE    ] " << points << " of " << cuts.size() << " cuts" << std::endl;
}

std::string ShareName(const testing::TestParamInfo<std::tuple<std::string, int>>& info)
{
    return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(RecoveryProbe, CutAndBoot,
                         testing::Combine(testing::Values("upgrade", "repair", "uninstall", "install"),
                                          testing::Range(0, kShares)),
                         ShareName);

INSTANTIATE_TEST_SUITE_P(RecoveryProbe, CutThenRemoval,
                         testing::Combine(testing::Values("upgrade", "repair", "reinstall", "install"),
                                          testing::Range(0, kShares)),
                         ShareName);

} // namespace
} // namespace test
