#include "support/lifecycle.h"
#include "support/power_cut.h"
#include "support/processes.h"
#include "support/store.h"
#include "support/sweep.h"
#include "support/tracer.h"
#include "support/units.h"
#include "util/json.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

// What an operation that is killed, cut short by a full or missing folder, raced or fed a bad archive leaves
// for the next one, as the package command's user sees it.
namespace test {
namespace {

using Command = Strings;

Command Quorpkg(const Strings& arguments)
{
    Command command = {kPackageCommand};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::string Text(const Command& command)
{
    return util::Join(command, " ");
}

void Remove(const std::string& name)
{
    if (Exists("/var/packages/" + name)) {
        TryUninstall(name);
    }
}

// Without the package and its account, as on a system that never had it.
void Forget(const std::string& name)
{
    Remove(name);
    Shell("userdel " + name + " 2>/dev/null; groupdel " + name + " 2>/dev/null; true");
}

void InstallFor(const std::string& archive, bool running)
{
    QUORPackageCore::PackageInstallParam param;
    param.startAfterInstall = running;
    param.signatureRequired = false;
    const Json::Value outcome = TryInstall(archive, param);
    ASSERT_EQ(outcome["success"], true) << outcome;
}

// An operation of the package command from the state that it needs, and what runs after a kill of it: its
// repeat, or an operation of another kind.
struct Scenario {
    std::function<void()> prepare;
    Command command;
    std::vector<Command> next;
    /// What the automatic upgrade downloads from.
    std::shared_ptr<Store> store = nullptr;
    /// What a run killed between the packages of a batch has made whole: the first package alone.
    std::optional<Command> part = std::nullopt;
    /// What alone finishes a run killed past its point of no return, which the next refuses until then: the
    /// upgrade's repeat.
    std::optional<Command> repeat = std::nullopt;
};

// The archives of the two versions of "demo", and of "base", which a batch installs before the "demo" that
// needs it.
struct Archives {
    std::string first;
    std::string second;
    std::string base;
};

Archives Pack(bool traced, bool stranger)
{
    const auto make = [&](const std::string& name, const std::string& version) {
        return traced ? TracedPackage(name, version) : TestPackage(name, version);
    };
    const Signer signer = stranger ? Signer::kStranger : Signer::kMaker;
    return {make("demo", "1").Pack(signer), make("demo", "2").Pack(signer), make("base", "1").Pack()};
}

Scenario ScenarioNamed(const std::string& name, bool traced)
{
    const bool stranger = name.starts_with("stranger");
    const Archives archives = Pack(traced, stranger);
    const std::string demo = archives.first;
    const std::string newer = archives.second;
    const auto from = [=](const std::string& archive, bool running) {
        return [=] {
            Remove("demo");
            ASSERT_NO_FATAL_FAILURE(InstallFor(archive, running));
        };
    };
    const Command upgrade = Quorpkg({"install", newer});
    if (name == "install" || name == "stranger-install") {
        return {[] { Forget("demo"); }, Quorpkg({"install", demo}), {Quorpkg({"install", demo})}};
    }
    if (name == "auto-upgrade") {
        auto store = std::make_shared<Store>();
        store->Offer(traced ? TracedPackage("demo", "2") : TestPackage("demo", "2"));
        Shell("printf 'enable_pkg_autoupdate_all=yes\\npkg_autoupdate_all=yes\\n' >>/etc/quorinfo.conf");
        return {from(demo, true), Quorpkg({"chkupgradepkg"}), {Quorpkg({"chkupgradepkg"})}, store};
    }
    if (name == "reinstall") {
        return {from(demo, true), Quorpkg({"install", demo}), {Quorpkg({"install", demo})}};
    }
    if (name == "downgrade") {
        return {from(newer, true), Quorpkg({"install", demo}), {Quorpkg({"install", demo})}};
    }
    if (name == "upgrade" || name == "stranger-upgrade" || name == "workers-upgrade") {
        return {from(demo, true), upgrade, {upgrade}};
    }
    if (name == "start") {
        return {from(demo, false), Quorpkg({"start", "demo"}), {Quorpkg({"start", "demo"})}};
    }
    if (name == "stop") {
        return {from(demo, true), Quorpkg({"stop", "demo"}), {Quorpkg({"stop", "demo"})}};
    }
    if (name == "uninstall") {
        return {from(demo, true), Quorpkg({"uninstall", "demo"}), {Quorpkg({"uninstall", "demo"})}};
    }
    if (name == "upgrade-then-uninstall") {
        return {from(demo, true), upgrade, {Quorpkg({"uninstall", "demo"})}};
    }
    if (name == "upgrade-stopped-then-start") {
        return {from(demo, false), upgrade, {Quorpkg({"start", "demo"})}, nullptr, std::nullopt, upgrade};
    }
    if (name == "uninstall-then-install") {
        return {from(demo, true), Quorpkg({"uninstall", "demo"}), {Quorpkg({"install", demo})}};
    }
    // A batch of a package and of the one that it needs, which the batch installs first.
    const std::string dependent = (traced ? TracedPackage("demo", "1") : TestPackage("demo", "1"))
                                      .Info("install_dep_packages", "base")
                                      .Pack();
    const auto fresh = [] {
        Forget("demo");
        Forget("base");
    };
    const Command batch = Quorpkg({"install", archives.base, dependent});
    const Command first = Quorpkg({"install", archives.base});
    if (name == "batch") {
        return {fresh, batch, {batch}, nullptr, first};
    }
    if (name == "batch-then-removal") {
        return {
            fresh, batch, {Quorpkg({"uninstall", "demo"}), Quorpkg({"uninstall", "base"})}, nullptr, first};
    }
    throw std::invalid_argument("no scenario is named " + name);
}

// Of a run of the commands after the preparation.
struct Ending {
    SystemState state;
    int status = 0; ///< of the last command
};

Ending RunAll(const std::vector<Command>& commands)
{
    int status = 0;
    for (const Command& command : commands) {
        // Traced, so that it ends only with the last of its processes.
        status = RunTraced(command, CallKind::kLink).status;
    }
    return {StateNow(), status};
}

// The temporary of a record that a killed writer left is swept by the next writer of its folder, as the kill
// sweep has it.
bool Matches(const SystemState& expected, SystemState actual)
{
    // A step that ran on in its unit after the kill may mark itself paused once more.
    std::erase_if(actual.names, [](const std::string& name) {
        return name.find("/.quorpkg.") != std::string::npos || name == "/tmp/steps/paused";
    });
    return expected.listing == actual.listing && expected.running == actual.running &&
           NamesApart(expected, actual).empty();
}

// Each command, then the others.
std::vector<Command> Then(const Command& first, const std::vector<Command>& others)
{
    std::vector<Command> commands = {first};
    commands.insert(commands.end(), others.begin(), others.end());
    return commands;
}

// What the system may show after the kill and the next operation: that of the uninterrupted operation and
// the next, that of the next alone, where the kill undid all, or, after a batch, that of its first package
// and the next.
struct Outcomes {
    Ending whole;
    Ending undone;
    std::optional<Ending> part;

    // The killed operation's processes end, then the next operations run, each leaving a consistent system.
    void ExpectAfterTheKill(const Scenario& scenario) const
    {
        ASSERT_NO_FATAL_FAILURE(AwaitTheKilledOperation());
        {
            SCOPED_TRACE("after the kill");
            ExpectConsistent();
        }
        SCOPED_TRACE("after the next operation");
        Ending actual = RunAll(scenario.next);
        // A run that only its repeat can finish is refused by the next, which says so; the repeat then
        // finishes it.
        if (scenario.repeat && actual.status != 0 && !Matches(whole.state, actual.state) &&
            !Matches(undone.state, actual.state)) {
            const Outcome refusal = TryShell(Text(scenario.next.front()) + " 2>&1");
            EXPECT_TRUE(util::Contains(refusal.output, "install the new version again")) << refusal.output;
            actual = RunAll(Then(*scenario.repeat, scenario.next));
        }
        Expect(actual);
        ExpectConsistent();
    }

    void Expect(const Ending& actual) const
    {
        const bool asWhole = Matches(whole.state, actual.state);
        const bool asUndone = Matches(undone.state, actual.state);
        const bool asPart = part && Matches(part->state, actual.state);
        EXPECT_TRUE(asWhole || asUndone || asPart)
            << "listed: " << util::Join(actual.state.listing, ", ")
            << "\nagainst the whole run (listed: " << util::Join(whole.state.listing, ", ") << "):\n"
            << NamesApart(whole.state, actual.state)
            << "\nagainst the next operation alone (listed: " << util::Join(undone.state.listing, ", ")
            << "):\n"
            << NamesApart(undone.state, actual.state);
        const int expected = asUndone && !asWhole ? undone.status
                             : asPart && !asWhole ? part->status
                                                  : whole.status;
        EXPECT_EQ(actual.status, expected) << "the next operation reports otherwise than without the kill";
    }
};

// The runs, each twice: the first leaves the shared folders that each later one finds.
Outcomes OutcomesOf(const Scenario& scenario)
{
    Outcomes outcomes;
    for (int run = 0; run < 2; ++run) {
        scenario.prepare();
        outcomes.whole = RunAll(Then(scenario.command, scenario.next));
        scenario.prepare();
        outcomes.undone = RunAll(scenario.next);
        if (scenario.part) {
            scenario.prepare();
            outcomes.part = RunAll(Then(*scenario.part, scenario.next));
        }
    }
    return outcomes;
}

// A case is "scenario kind": the scenario's operation killed with its whole process tree at a few calls of
// that kind, spread over the run, and followed by the scenario's next operation.
class KilledOperation : public testing::TestWithParam<std::string> {};

constexpr long kPointsOfAKind = 4;

TEST_P(KilledOperation, IsFinishedOrUndoneByTheNext)
{
    const Strings words = util::Split(GetParam(), " ");
    const Scenario scenario = ScenarioNamed(words.at(0), words.at(0) == "workers-upgrade");
    const CallKind kind = CallKindNamed(words.at(1));
    const Outcomes outcomes = OutcomesOf(scenario);

    scenario.prepare();
    const TracedRun whole = RunTraced(scenario.command, kind);
    const long calls = whole.calls;
    if (calls == 0) {
        std::cout << "[ SWEEP    ] no call of the kind" << std::endl;
        return;
    }
    const long count = std::min(calls, kPointsOfAKind);
    for (long point = 0; point < count; ++point) {
        const long call = 1 + point * calls / count;
        SCOPED_TRACE("killed at call " + std::to_string(call) + " of " + std::to_string(calls));
        scenario.prepare();
        RunTraced(scenario.command, kind, call);
        outcomes.ExpectAfterTheKill(scenario);
        if (HasFailure()) {
            return;
        }
    }
    std::cout << "[ SWEEP    ] killed at " << count << " of " << calls << " calls" << std::endl;
}

Strings KilledCases()
{
    const Strings scenarios = {"auto-upgrade",
                               "reinstall",
                               "downgrade",
                               "start",
                               "stop",
                               "stranger-upgrade",
                               "workers-upgrade",
                               "batch",
                               "batch-then-removal",
                               "upgrade-then-uninstall",
                               "upgrade-stopped-then-start",
                               "uninstall-then-install"};
    const Strings kinds = {"rename", "unlink", "write", "fork",  "mkdir", "rmdir", "symlink",
                           "link",   "chown",  "chmod", "fsync", "flock", "create"};
    Strings cases;
    for (const std::string& scenario : scenarios) {
        for (const std::string& kind : kinds) {
            cases.push_back(scenario + " " + kind);
        }
    }
    return cases;
}

std::string CaseName(const testing::TestParamInfo<std::string>& info)
{
    return util::ReplaceAll(util::ReplaceAll(info.param, " ", "_"), "-", "_");
}

INSTANTIATE_TEST_SUITE_P(FreshRecovery, KilledOperation, testing::ValuesIn(KilledCases()), CaseName);

// The processes that descend from one, it first.
std::vector<pid_t> TreeOf(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (const std::string& entry : List("/proc")) {
        if (entry.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = ReadText("/proc/" + entry + "/stat");
        const std::size_t end = stat.rfind(')');
        if (end == std::string::npos) {
            continue;
        }
        const Strings fields = util::Split(stat.substr(end + 2), " ");
        children.emplace(std::stoi(fields.at(1)), std::stoi(entry));
    }
    std::vector<pid_t> tree = {root};
    for (std::size_t at = 0; at < tree.size(); ++at) {
        const auto [first, last] = children.equal_range(tree[at]);
        for (auto child = first; child != last; ++child) {
            tree.push_back(child->second);
        }
    }
    return tree;
}

// Ends a process and all that it started at once, as the OOM killer or a crash of the host would: each is
// stopped first, so that none starts another meanwhile.
void KillTree(pid_t root)
{
    std::vector<pid_t> tree = TreeOf(root);
    for (const pid_t pid : tree) {
        kill(pid, SIGSTOP);
    }
    for (const pid_t pid : TreeOf(root)) {
        kill(pid, SIGKILL);
    }
    for (const pid_t pid : tree) {
        kill(pid, SIGKILL);
    }
}

ChildProcess RunCommand(const Command& command, const std::string& output = "/dev/null")
{
    return ChildProcess(
        [command, output] { return TryShell("exec " + Text(command) + " >" + output + " 2>&1").status; });
}

// A case is a scenario whose operation is killed while each of the package's scripts and resource steps
// that an uninterrupted run takes is paused.
class KilledAtAScript : public testing::TestWithParam<std::string> {};

TEST_P(KilledAtAScript, IsFinishedOrUndoneByTheNext)
{
    const Scenario scenario = ScenarioNamed(GetParam(), true);
    const Outcomes outcomes = OutcomesOf(scenario);
    scenario.prepare();
    TakeSteps();
    RunAll({scenario.command});
    Strings steps = TakeSteps();
    ASSERT_FALSE(steps.empty());
    std::set<std::string> seen;
    std::erase_if(steps, [&](const std::string& step) { return !seen.insert(step).second; });
    for (const std::string& step : steps) {
        SCOPED_TRACE("killed while \"" + step + "\" runs");
        scenario.prepare();
        PauseAt(step);
        ChildProcess operation = RunCommand(scenario.command);
        const bool paused = WaitUntil(IsPaused);
        KillTree(operation.Pid());
        operation.Wait();
        PauseAt("");
        EXPECT_TRUE(paused) << "the step was not reached";
        outcomes.ExpectAfterTheKill(scenario);
        if (HasFailure()) {
            return;
        }
    }
    std::cout << "[ SWEEP    ] killed at " << steps.size() << " steps: " << util::Join(steps, ", ")
              << std::endl;
}

INSTANTIATE_TEST_SUITE_P(FreshRecovery, KilledAtAScript,
                         testing::Values("install", "stranger-install", "auto-upgrade", "reinstall",
                                         "upgrade", "start", "stop", "uninstall", "batch",
                                         "upgrade-then-uninstall", "uninstall-then-install"),
                         CaseName);

// What lists show while operations run and are killed, gathered by a process of its own beside the test's,
// whose children the tracer waits for: each list as the command printed it, or how it failed.
class ListWatch {
public:
    ListWatch()
    {
        const std::string loop =
            std::string("while [ ! -e ") + kStop + " ]; do out=$(" + kPackageCommand +
            " list status 2>&1); status=$?; [ $status = 0 ] || out=\"failed $status: $out\"; "
            "printf '%s\\n' \"$(printf %s \"$out\" | tr '\\n' ' ')\" >>" +
            kSeen + "; done; touch " + kDone;
        WriteScript("/run/list-watch", loop);
        Shell("setsid /run/list-watch </dev/null >/dev/null 2>&1 &");
    }
    ListWatch(const ListWatch&) = delete;
    ListWatch& operator=(const ListWatch&) = delete;
    ~ListWatch() { Stop(); }

    void Stop() const
    {
        WriteFile(kStop, "");
        WaitUntil([] { return Exists(kDone); });
    }

    // Each distinct list, as "demo 1 running"; one that failed or that the command could not print, as it
    // came.
    static std::map<std::string, int> Seen()
    {
        std::map<std::string, int> seen;
        for (const std::string& line : ReadLines(kSeen)) {
            const std::optional<Json::Value> list = util::ParseJson(line);
            seen[list && list->isObject() ? util::Join(Listed(*list), ", ") : "unreadable: " + line] += 1;
        }
        return seen;
    }

private:
    static constexpr char kSeen[] = "/run/lists-seen";
    static constexpr char kStop[] = "/run/lists-stop";
    static constexpr char kDone[] = "/run/lists-done";
};

// Lists that show the package with a version that no writer gave it, twice, or under another name, or fail.
TEST(FreshRecovery, AListTakenAtAnyMomentShowsOnlyWhatAWriterMade)
{
    const Archives archives = Pack(true, false);
    Forget("demo");
    const ListWatch watch;
    // Between these, the package is listed at every moment.
    const std::vector<Command> kept = {Quorpkg({"install", archives.second}), Quorpkg({"stop", "demo"}),
                                       Quorpkg({"start", "demo"}), Quorpkg({"install", archives.second})};
    RunAll({Quorpkg({"install", archives.first}), Quorpkg({"start", "demo"})});
    for (const Command& command : kept) {
        RunAll({command});
    }
    // Killed upgrades and removals, each repeated.
    for (const long call : {3, 9, 27}) {
        Remove("demo");
        InstallFor(archives.first, true);
        RunTraced(Quorpkg({"install", archives.second}), CallKind::kRename, call);
        ASSERT_NO_FATAL_FAILURE(AwaitTheKilledOperation());
        RunAll({Quorpkg({"install", archives.second})});
        RunTraced(Quorpkg({"uninstall", "demo"}), CallKind::kRename, call);
        ASSERT_NO_FATAL_FAILURE(AwaitTheKilledOperation());
        RunAll({Quorpkg({"uninstall", "demo"})});
    }
    watch.Stop();
    const std::map<std::string, int> seen = ListWatch::Seen();
    int lists = 0;
    std::string shown;
    std::string wrong;
    for (const auto& [listing, count] : seen) {
        lists += count;
        shown += "  " + std::to_string(count) + " x [" + listing + "]\n";
        const Strings entries = util::Tokenize(listing, ",");
        const bool made = entries.size() <= 1 && std::ranges::all_of(entries, [](const std::string& entry) {
                              const Strings fields = util::Tokenize(entry, " ");
                              return fields.size() == 3 && fields[0] == "demo" &&
                                     (fields[1] == "1" || fields[1] == "2") && !fields[2].empty();
                          });
        if (!made) {
            wrong += "  [" + listing + "]\n";
        }
    }
    EXPECT_EQ(wrong, "") << "of all lists:\n" << shown;
    std::cout << "[ WATCH    ] " << lists << " lists:\n" << shown << std::flush;
}

// The error of the first package of the command's report, or of the whole.
Json::Value ErrorOf(const std::optional<Json::Value>& reported)
{
    if (!reported) {
        return {};
    }
    const Json::Value& first = (*reported)["results"][0]["error"];
    return first.isObject() ? first : (*reported)["error"];
}

// Two operations on one package, or on two that share the system's records, at once: each ends as it
// reports, and together they leave what one after the other would.
TEST(FreshRecovery, OperationsThatRaceLeaveWhatOneAfterTheOtherWould)
{
    const Archives archives = Pack(false, false);
    const std::string other = TestPackage("other", "1").Pack();
    const struct {
        const char* what;
        std::function<void()> prepare;
        Command one;
        Command two;
        // Each "name version" that may be listed afterwards, one set for each order.
        std::set<Strings> ends;
    } cases[] = {
        {"two upgrades",
         [&] { InstallFor(archives.first, true); },
         Quorpkg({"install", archives.second}),
         Quorpkg({"install", archives.second}),
         {{"demo 2 running"}}},
        {"an upgrade and a removal",
         [&] { InstallFor(archives.first, true); },
         Quorpkg({"install", archives.second}),
         Quorpkg({"uninstall", "demo"}),
         {{}, {"demo 2 running"}}},
        {"a start and a stop",
         [&] { InstallFor(archives.first, false); },
         Quorpkg({"start", "demo"}),
         Quorpkg({"stop", "demo"}),
         {{"demo 1 running"}, {"demo 1 stop"}}},
        // Every operation holds the lock of all for its whole length: one that finds it held is refused.
        {"installs of two packages",
         [] { Forget("other"); },
         Quorpkg({"install", archives.first}),
         Quorpkg({"install", other}),
         {{"demo 1 stop", "other 1 stop"}, {"demo 1 stop"}, {"other 1 stop"}}},
    };
    int rounds = 0;
    for (const auto& [what, prepare, one, two, ends] : cases) {
        for (int round = 0; round < 4; ++round, ++rounds) {
            SCOPED_TRACE(std::string(what) + ", round " + std::to_string(round));
            Forget("demo");
            prepare();
            ChildProcess first = RunCommand(one, "/run/race.one");
            ChildProcess second = RunCommand(two, "/run/race.two");
            const int firstStatus = first.Wait();
            const int secondStatus = second.Wait();
            const std::string reports = std::to_string(firstStatus) + ": " + ReadText("/run/race.one") +
                                        "\n" + std::to_string(secondStatus) + ": " +
                                        ReadText("/run/race.two");
            EXPECT_TRUE(firstStatus == 0 || secondStatus == 0) << reports;
            // A refusal as busy says why, and to try again.
            for (const auto& [status, report] :
                 {std::pair(firstStatus, "/run/race.one"), std::pair(secondStatus, "/run/race.two")}) {
                const std::optional<Json::Value> reported = util::ParseJson(ReadText(report));
                if (status != 0 && ErrorOf(reported)["code"].asInt() == 275) {
                    const std::string cause = ErrorOf(reported)["cause"].asString();
                    EXPECT_TRUE(util::Contains(cause, "try again")) << reports;
                    // It names the holder, also in the moments before its intent is written and after it is
                    // ended: an install that met another names that install.
                    EXPECT_FALSE(util::Contains(cause, "holder=[unknown]")) << reports;
                    EXPECT_TRUE(!util::Contains(report, "two") ||
                                std::string(what) != "installs of two packages" ||
                                util::Contains(cause, "install"))
                        << reports;
                }
            }
            const Strings listing = Listing();
            EXPECT_TRUE(ends.contains(listing)) << util::Join(listing, ", ") << "\n" << reports;
            ExpectConsistent();
        }
    }
    std::cout << "[ RACE     ] " << rounds << " rounds" << std::endl;
}

// What the package command's first install and removal leave for good: its caches and folders.
void WarmUp()
{
    const std::string archive = TestPackage("warm").Pack();
    RunAll({Quorpkg({"install", archive}), Quorpkg({"uninstall", "warm"})});
    Shell("userdel warm; groupdel warm 2>/dev/null; true");
}

// A folder that an operation may need, made unusable before it starts, and a word that a refusal for it
// names the cause by.
struct Condition {
    const char* what;
    const char* make;
    const char* undo;
    const char* cause;
};

const Condition kConditions[] = {
    {"the volume read-only", "mount -o remount,ro /volume1", "mount -o remount,rw /volume1", "read only"},
    {"the volume full", "mount -o remount,size=64m /volume1 && (cat /dev/zero >/volume1/.filler || true)",
     "rm -f /volume1/.filler && mount -o remount,size=4g /volume1", "space"},
    {"the volume without inodes",
     "mount -o remount,nr_inodes=$(($(df --output=iused /volume1 | tail -1) + 30)) /volume1 && i=0 && "
     "while touch /volume1/.inode$i 2>/dev/null; do i=$((i + 1)); done",
     "rm -f /volume1/.inode* && mount -o remount,nr_inodes=1000000 /volume1", "space"},
    {"the volume gone", "mkdir -p /mnt/kept && mount --move /volume1 /mnt/kept",
     "mount --move /mnt/kept /volume1", "volume"},
    {"/tmp full",
     "mount -o remount,size=$(($(df --output=used -k /tmp | tail -1) + 256))k /tmp && "
     "(cat /dev/zero >/tmp/.filler || true)",
     "rm -f /tmp/.filler && mount -o remount,size=4g /tmp", "space"},
    {"/tmp read-only", "mount -o remount,ro /tmp", "mount -o remount,rw /tmp", "read only"},
    {"/run full",
     "mount -o remount,size=$(($(df --output=used -k /run | tail -1) + 256))k /run && "
     "(cat /dev/zero >/run/.filler || true)",
     "rm -f /run/.filler && mount -o remount,size=4g /run", "space"},
    {"/run read-only", "mount --bind /run /run && mount -o remount,bind,ro /run", "umount /run", "read only"},
};

// An install that a folder stops fails, names the cause and leaves the system as it was, and succeeds once
// the folder is back; one that does without the folder is whole.
TEST(FreshRecovery, AnInstallThatAnUnusableFolderStopsFailsWithItsCauseAndLeavesNothing)
{
    const Archives archives = Pack(false, false);
    WarmUp();
    int points = 0;
    for (const bool upgrade : {false, true}) {
        for (const Condition& condition : kConditions) {
            SCOPED_TRACE(std::string(condition.what) + (upgrade ? ", an upgrade" : ", a fresh install"));
            Forget("demo");
            if (upgrade) {
                ASSERT_NO_FATAL_FAILURE(InstallFor(archives.first, true));
            }
            const SystemState before = StateNow();
            Shell(condition.make);
            const Outcome outcome = TryShell(Text(Quorpkg({"install", archives.second})) + " 2>&1");
            const std::optional<Json::Value> reported = util::ParseJson(outcome.output);
            const std::string listed = TryShell(std::string(kPackageCommand) + " list status").output;
            Shell(condition.undo);
            ++points;
            std::cout << "[ FOLDER   ] " << condition.what << (upgrade ? ", upgrade: " : ", install: ")
                      << outcome.output << "\n  listed meanwhile: " << listed << std::endl;
            const Strings installed = {upgrade ? "demo 2 running" : "demo 2 stop"};
            ExpectConsistent();
            if (outcome.status == 0) {
                EXPECT_TRUE(reported && (*reported)["success"] == true) << outcome.output;
                EXPECT_EQ(Listing(), installed);
                continue;
            }
            EXPECT_TRUE(reported && (*reported)["success"] == false) << outcome.output;
            // The cause may name it by its errno, as "Read-only file system".
            EXPECT_TRUE(
                util::Contains(util::ReplaceAll(util::ToLower(ErrorOf(reported)["description"].asString() +
                                                              " " + ErrorOf(reported)["cause"].asString()),
                                                "-", " "),
                               condition.cause))
                << outcome.output;
            // The system's temporary folder of a volume stays until the next boot, whichever operation made
            // it.
            const auto withoutSystemsTemporary = [](SystemState state) {
                std::erase_if(state.names,
                              [](const std::string& name) { return name.starts_with("/tmp/@tmp."); });
                return state;
            };
            ExpectSame(withoutSystemsTemporary(before), withoutSystemsTemporary(StateNow()));
            EXPECT_EQ(TryShell(Text(Quorpkg({"install", archives.second}))).status, 0);
            EXPECT_EQ(Listing(), installed);
        }
    }
    std::cout << "[ VOLUMES  ] " << points << " points" << std::endl;
}

// The volume that an upgrade installs to, replaced by an empty one while the new version's preinst runs: the
// upgrade does not report success for a version whose payload it no longer has, and once the volume is back
// its repeat leaves the new version whole.
TEST(FreshRecovery, AnUpgradeWhoseVolumeIsReplacedMidwayDoesNotReportSuccessAndSaysWhy)
{
    const Archives archives = Pack(true, false);
    InstallFor(archives.first, true);
    PauseAt("demo 2 preinst");
    ChildProcess upgrade = RunCommand(Quorpkg({"install", archives.second}), "/run/upgrade.report");
    ASSERT_TRUE(WaitUntil(IsPaused));
    Shell(
        "mkdir -p /mnt/kept && mount --move /volume1 /mnt/kept && mount -t tmpfs -o mode=755 other /volume1");
    PauseAt("");
    const int status = upgrade.Wait();
    const std::string report = ReadText("/run/upgrade.report");
    const Strings listed = Listing();
    const bool payload = Exists("/var/packages/demo/target/README");
    Shell("umount /volume1 && mount --move /mnt/kept /volume1");
    EXPECT_TRUE(status != 0 || payload)
        << "listed " << util::Join(listed, ", ") << " without its payload: " << report;
    std::cout << "[ REPLACED ] " << status << ", listed " << util::Join(listed, ", ") << ": "
              << report.substr(0, 600) << std::endl;
    // The refusal names what went: the volume.
    EXPECT_TRUE(status == 0 || util::Contains(ErrorOf(util::ParseJson(report))["description"].asString() +
                                                  " " + ErrorOf(util::ParseJson(report))["cause"].asString(),
                                              "volume"))
        << report;
    ASSERT_NO_FATAL_FAILURE(AwaitTheKilledOperation());
    RunAll({Quorpkg({"install", archives.second})});
    EXPECT_EQ(Listing(), Strings{"demo 2 running"});
    ExpectConsistent();
}

// A start or stop after an upgrade that was killed once it had begun to take the old version apart, or had
// let the old version's preupgrade carry its data away, cannot finish it without the archive: it is refused
// with that cause and changes nothing, and the upgrade's repeat then finishes it.
TEST(FreshRecovery, AStartAfterAKilledUpgradeThatOnlyItsRepeatCanFinishIsRefusedAndChangesNothing)
{
    const Archives archives = Pack(true, false);
    for (const char* step : {"demo 2 preupgrade", "demo 2 preinst"}) {
        for (const char* operation : {"start", "stop"}) {
            SCOPED_TRACE(std::string(operation) + " after a kill while \"" + step + "\" runs");
            Forget("demo");
            ASSERT_NO_FATAL_FAILURE(InstallFor(archives.first, false));
            PauseAt(step);
            ChildProcess upgrade = RunCommand(Quorpkg({"install", archives.second}));
            const bool paused = WaitUntil(IsPaused);
            KillTree(upgrade.Pid());
            upgrade.Wait();
            PauseAt("");
            ASSERT_TRUE(paused) << "the step was not reached";
            ASSERT_NO_FATAL_FAILURE(AwaitTheKilledOperation());

            // What the killed upgrade extracted goes: its repeat extracts the archive again.
            const auto kept = [] {
                SystemState state = StateNow();
                std::erase_if(state.names, [](const std::string& name) {
                    return util::Contains(name, "/pkginstall/extract.");
                });
                return state;
            };
            // The list builds its caches, which the picture leaves out only once they are there.
            Listing();
            const SystemState before = kept();
            const Outcome outcome = TryShell(Text(Quorpkg({operation, "demo"})) + " 2>&1");
            EXPECT_NE(outcome.status, 0) << outcome.output;
            EXPECT_TRUE(util::Contains(ErrorOf(util::ParseJson(outcome.output))["cause"].asString(),
                                       "install the new version again"))
                << outcome.output;
            ExpectSame(before, kept());

            RunAll({Quorpkg({"install", archives.second})});
            EXPECT_EQ(Listing(), Strings{"demo 2 stop"});
            ExpectConsistent();
        }
    }
}

// Archives that are refused: each install fails, names its cause, and leaves nothing that the next install
// or the package's removal would find.
// The new version's preinst runs after the old version's removal, as makers' scripts are told: its failure
// leaves the old version listed broken, which the command says, and which an upgrade with a sound archive
// finishes.
void ExpectRepairedAfterTheOldVersionsRemoval(const SystemState& after, const std::string& archive)
{
    EXPECT_EQ(after.listing, Strings{"demo 1 broken"});
    const Outcome again = TryShell(Text(Quorpkg({"install", "--text", archive})) + " 2>&1");
    EXPECT_TRUE(util::Contains(again.output, "demo is left broken: its version 1 was removed") &&
                util::Contains(again.output, "install a sound archive of the new version"))
        << again.output;
    const Outcome start = TryShell(Text(Quorpkg({"start", "--text", "demo"})) + " 2>&1");
    EXPECT_NE(start.status, 0);
    EXPECT_TRUE(util::Contains(start.output, "install the new version again")) << start.output;
    const Outcome repeat =
        TryShell(Text(Quorpkg({"install", TestPackage("demo", "2").Pack(Signer::kStranger)})));
    EXPECT_EQ(repeat.status, 0) << repeat.output;
    EXPECT_EQ(Listing(), Strings{"demo 2 running"});
}

TEST(FreshRecovery, ABadArchiveIsRefusedWithItsCauseAndLeavesNothing)
{
    const std::string huge(20 * 1024 * 1024, 'x');
    // So that the package can be removed after all.
    const std::string kDiesOnce = "[ -e /dev/shm/died ] || { touch /dev/shm/died; kill -KILL $$; }";
    // What the refusal names as the cause: the key, the member or the script; none where the archive may be
    // taken.
    const struct {
        const char* what;
        TestPackage package;
        const char* cause;
    } cases[] = {
        {"a NUL in a value", TestPackage("demo", "2").Info("description", std::string("a\0b", 3)),
         "description"},
        {"a NUL in the version", TestPackage("demo", std::string("2\0", 2)), "version"},
        {"a control character in the version", TestPackage("demo", "2\x01"), "version"},
        {"an escape in the name", TestPackage("demo").Info("package", "demo\x1b[2J"), "package"},
        {"a line break in a value", TestPackage("demo", "2").Info("version", "2\"\nrun_as=\"root"), nullptr},
        {"a value beyond the bound of a package's file", TestPackage("demo", "2").Info("description", huge),
         "description"},
        {"a huge version", TestPackage("demo", std::string(100000, '9')), nullptr},
        {"a truncated payload", TestPackage("demo", "2").BeforePacking("truncate -s 100 package.tgz"),
         "package.tgz"},
        {"a failing preinst", TestPackage("demo", "2").Script("preinst", "exit 1"), "preinst"},
        {"a failing postinst", TestPackage("demo", "2").Script("postinst", "exit 1"), "postinst"},
        {"a preinst killed by a signal", TestPackage("demo", "2").Script("preinst", "kill -KILL $$"),
         "preinst"},
        {"a postinst killed by a signal", TestPackage("demo", "2").Script("postinst", "kill -SEGV $$"),
         "postinst"},
        {"a preupgrade killed by a signal", TestPackage("demo", "2").Script("preupgrade", "kill -TERM $$"),
         "preupgrade"},
        {"a postupgrade killed by a signal", TestPackage("demo", "2").Script("postupgrade", "kill -ABRT $$"),
         "postupgrade"},
        {"a preuninst of the old version killed by a signal", TestPackage("demo", "2"), "preuninst"},
    };
    const std::string truncated = TestPackage("demo", "2").Pack(Signer::kStranger);
    Shell("truncate -s $(($(stat -c %s " + truncated + ") / 2)) " + truncated);
    WarmUp();
    int points = 0;
    for (const bool upgrade : {false, true}) {
        {
            SCOPED_TRACE(upgrade ? "a truncated archive, an upgrade"
                                 : "a truncated archive, a fresh install");
            Forget("demo");
            if (upgrade) {
                ASSERT_NO_FATAL_FAILURE(InstallFor(TestPackage("demo", "1").Pack(Signer::kStranger), true));
            }
            const SystemState before = StateNow();
            const Outcome outcome = TryShell(Text(Quorpkg({"install", truncated})) + " 2>&1");
            ++points;
            EXPECT_NE(outcome.status, 0) << outcome.output;
            ExpectSame(before, StateNow());
        }
        for (const auto& [what, package, cause] : cases) {
            SCOPED_TRACE(std::string(what) + (upgrade ? ", an upgrade" : ", a fresh install"));
            const bool oldScript = std::string(what).starts_with("a preuninst of the old");
            if (oldScript && !upgrade) {
                continue;
            }
            Forget("demo");
            if (upgrade) {
                ASSERT_NO_FATAL_FAILURE(InstallFor(TestPackage("demo", "1")
                                                       .Script("preuninst", oldScript ? kDiesOnce : "exit 0")
                                                       .Pack(Signer::kStranger),
                                                   true));
            }
            const std::string archive = package.Pack(Signer::kStranger);
            const SystemState before = StateNow();
            const Outcome outcome = TryShell(Text(Quorpkg({"install", archive})) + " 2>&1");
            ++points;
            std::cout << "[ ARCHIVE  ] " << what << (upgrade ? ", upgrade: " : ", install: ")
                      << outcome.output.substr(0, 400) << std::endl;
            const std::optional<Json::Value> reported = util::ParseJson(outcome.output);
            if (outcome.status == 0) {
                // A script that does not run in this operation, or an odd value that is taken as it is: the
                // install is then whole.
                EXPECT_TRUE(cause == nullptr || !util::Contains(what, "value")) << outcome.output;
                EXPECT_EQ(Listing().size(), 1U);
                ExpectConsistent();
                continue;
            }
            // The system's text says what failed, and the cause beside it says in what.
            const Json::Value error = ErrorOf(reported);
            EXPECT_TRUE(
                cause != nullptr &&
                util::Contains(error["description"].asString() + " " + error["cause"].asString(), cause))
                << outcome.output;
            // A script that fails once the new version is in place leaves that listed for repair.
            const SystemState after = StateNow();
            if (upgrade && util::Contains(what, "preinst")) {
                ExpectRepairedAfterTheOldVersionsRemoval(after, archive);
            } else if (after.listing != Strings{"demo 2 broken"}) {
                ExpectSame(before, after);
            } else if (upgrade) {
                const Outcome again = TryShell(Text(Quorpkg({"install", "--text", archive})) + " 2>&1");
                EXPECT_FALSE(util::Contains(again.output, "left broken")) << again.output;
            }
            ExpectConsistent();
        }
    }
    std::cout << "[ ARCHIVES ] " << points << " points" << std::endl;
}

// The command of an operation on "demo", whose version 1 with the user's data it leaves as the operation
// finds it.
std::string PrepareForCut(const std::string& operation)
{
    const std::string broken = "/tmp/break-postinst";
    const std::string archive =
        TracedPackage("demo", "1")
            .Script("postinst", "! test -e " + broken + " && /tmp/steps/step demo 1 postinst")
            .Pack();
    Remove("demo");
    if (operation == "repair") {
        WriteFile(broken, "");
    }
    if (operation == "repair") {
        // Fails at the postinst, and leaves the package listed broken.
        TryInstall(archive);
    } else {
        InstallFor(archive, operation != "start");
    }
    std::remove(broken.c_str());
    WriteUserData();
    if (operation == "uninstall") {
        return std::string(kPackageCommand) + " uninstall demo";
    }
    if (operation == "stop" || operation == "start") {
        return std::string(kPackageCommand) + " " + operation + " demo";
    }
    return std::string(kPackageCommand) + " install " + archive;
}

// The cuts of an operation are shared out among this many cases, each of which takes no more than about
// kCutsOfACase of its share, spread over the run.
constexpr int kCutShares = 3;
constexpr std::size_t kCutsOfACase = 8;

class PowerCutDuring : public testing::TestWithParam<std::tuple<std::string, int>> {};

// After a cut, the system shows the state before the operation, the one after it, or the package listed for
// repair; the repeat then leaves the state after it, and the user's data stays.
TEST_P(PowerCutDuring, AnOperationLeavesTheOldStateOrTheNewOneOrOneMarkedForRepair)
{
    const auto& [operation, share] = GetParam();
    // The first run makes the account and the caches that the later ones find.
    Traced(PrepareForCut(operation));
    const std::string command = PrepareForCut(operation);
    const DiskState old = DiskNow();
    const Traces uncut = Traced(command);
    ASSERT_TRUE(uncut.succeeded) << uncut.output;
    const DiskState whole = DiskNow();
    const bool runs = IsPackageActive("demo");
    ASSERT_TRUE(IsUserDataIntact());
    EXPECT_EQ(LostElsewhere(LoseUnflushed(uncut.calls)), Strings{}) << "lost by a cut after the success";
    EXPECT_EQ(DiskNow(), whole) << "after a cut after the success";

    const Strings cuts = CutsOf(uncut.calls);
    ASSERT_FALSE(cuts.empty());
    const std::size_t stride =
        kCutShares * std::max<std::size_t>(1, cuts.size() / (kCutShares * kCutsOfACase));
    int points = 0;
    int missed = 0;
    for (std::size_t at = share; at < cuts.size(); at += stride, ++points) {
        SCOPED_TRACE("cut before " + cuts[at]);
        const Traces run = Traced(PrepareForCut(operation), cuts[at]);
        // A start waits for its unit, so that the number of its calls varies from run to run.
        missed += run.cut ? 0 : 1;
        EXPECT_TRUE(run.cut || operation == "start") << "a tool reached the call first: " << run.output;
        const Strings emptied = LoseUnflushed(run.calls);
        EXPECT_EQ(LostElsewhere(emptied), Strings{});
        const DiskState cut = DiskNow();
        ExpectOldNewOrListedBroken(emptied, cut, old, whole);
        EXPECT_TRUE(IsUserDataIntact());
        const Outcome repeat = TryShell(command + " 2>&1");
        EXPECT_EQ(DiskNow(), whole) << "after the repeat: " << repeat.output;
        EXPECT_EQ(IsPackageActive("demo"), runs) << repeat.output;
        EXPECT_TRUE(IsUserDataIntact());
        if (HasFailure()) {
            return;
        }
    }
    std::cout << "[ CUTS     ] " << points << " of " << cuts.size() << " cuts, " << missed
              << " of them after the end" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    FreshRecovery, PowerCutDuring,
    testing::Combine(testing::Values("uninstall", "reinstall", "repair", "stop", "start"),
                     testing::Range(0, kCutShares)),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param)); });

} // namespace
} // namespace test
