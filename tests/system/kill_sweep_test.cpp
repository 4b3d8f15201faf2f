#include "quorpkg/locks.h"
#include "quorpkg/operation.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/store.h"
#include "support/sweep.h"
#include "support/tracer.h"
#include "support/units.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace test {
namespace {

using namespace QUORPackageCore;

const std::string kCommand = kPackageCommand;
const std::string kBreak = "/tmp/break-postinst";
const Strings kRemoval = {kCommand, "uninstall", "demo"};
// Of the calls of a kind that is killed at in a few places.
constexpr long kSpreadPoints = 8;

// A case is "operation calls half": each operation by the package command, from the state that it needs,
// killed with its whole process tree at each call of the kind that it makes, in the first or second half.
class KillSweep : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        const Strings words = util::Split(GetParam(), " ");
        operation_ = words.at(0);
        const std::string& kind = words.at(1);
        part_ = words.at(2);
        kind_ = CallKindNamed(kind);
        fresh_ = operation_ == "install" || operation_ == "install-stranger";
        TestPackage first = TestPackage("demo", "1").Script("postinst", "! test -e " + kBreak);
        // A stranger's package is judged by what it would take up: its account and the data left.
        first_ =
            operation_ == "install-stranger"
                ? first.Conf("privilege", R"({"defaults": {"run-as": "package"}})").Pack(Signer::kStranger)
                : first.Pack();
        second_ = TestPackage("demo", "2").Pack();
        if (operation_ == "batch") {
            app_ = TestPackage("app", "1").Info("install_dep_packages", "demo").Pack();
        }
        if (operation_ == "chkupgradepkg") {
            store_.emplace().Offer(TestPackage("demo", "2"));
            Shell("printf 'enable_pkg_autoupdate_all=yes\\npkg_autoupdate_all=yes\\n' >>/etc/quorinfo.conf");
        }
    }

    // Leaves the system as the operation finds it.
    void Prepare() const
    {
        for (const std::string& name : kSweptPackages) {
            if (Exists("/var/packages/" + name)) {
                TryUninstall(name);
            }
        }
        // A removed package keeps its account: without it, the install makes it anew.
        if (fresh_) {
            Shell("userdel demo 2>/dev/null; groupdel demo 2>/dev/null; true");
        } else {
            Shell("userdel app 2>/dev/null; groupdel app 2>/dev/null; true");
            if (operation_ == "repair") {
                WriteFile(kBreak, "");
            }
            TryInstall(first_,
                       {.startAfterInstall = operation_ != "upgrade-stopped" && operation_ != "start"});
            std::remove(kBreak.c_str());
        }
        const char* status = operation_ == "repair"                                     ? "broken"
                             : operation_ == "upgrade-stopped" || operation_ == "start" ? "stop"
                                                                                        : "running";
        ASSERT_EQ(Listing(), fresh_ ? Strings{} : Strings{"demo 1 " + std::string(status)});
    }

    Strings Command() const
    {
        if (operation_ == "uninstall") {
            return {kCommand, "uninstall", "demo"};
        }
        if (operation_ == "chkupgradepkg") {
            return {kCommand, "chkupgradepkg"};
        }
        if (operation_ == "start" || operation_ == "stop") {
            return {kCommand, operation_, "demo"};
        }
        // The package that needs the other comes first, so that the batch orders them: it upgrades the
        // running one, and installs the other once that runs again.
        if (operation_ == "batch") {
            return {kCommand, "install", app_, second_};
        }
        return {kCommand, "install", fresh_ || operation_ == "repair" ? first_ : second_};
    }

    // Those of the calls at which a run is killed, from 1.
    std::vector<long> Points(long calls) const
    {
        std::vector<long> points;
        if (part_ == "spread") {
            const long count = std::min(calls, kSpreadPoints);
            for (long point = 0; point < count; ++point) {
                points.push_back(1 + point * calls / count);
            }
            return points;
        }
        const long first = part_ == "first" ? 1 : calls / 2 + 1;
        const long last = part_ == "first" ? calls / 2 : calls;
        for (long call = first; call <= last; ++call) {
            points.push_back(call);
        }
        return points;
    }

    std::string operation_;
    bool fresh_ = false; ///< whether the operation installs a package that is not there
    std::string part_;   ///< of the calls, so that no case takes long: "first" or "second" half, or "spread"
    CallKind kind_ = CallKind::kRename;
    std::string first_;
    std::string second_;
    std::string app_;
    std::optional<Store> store_;
};

TEST_P(KillSweep, EveryKillIsUndoneOrFinishedByTheRepeat)
{
    // The first run leaves the shared folders that each later one finds, and counts as they do.
    long calls = 0;
    SystemState done;
    for (int run = 0; run < 2; ++run) {
        ASSERT_NO_FATAL_FAILURE(Prepare());
        const TracedRun whole = RunTraced(Command(), kind_);
        ASSERT_EQ(whole.status, 0);
        calls = whole.calls;
        done = StateNow();
    }
    ASSERT_GT(calls, 0);
    ExpectConsistent();
    // A fresh install that is killed may leave the package unlisted, which its removal then finds.
    SystemState removed;
    if (fresh_) {
        ASSERT_EQ(RunTraced(kRemoval, kind_).status, 0);
        removed = StateNow();
    }

    long finished = 0;
    const std::vector<long> points = Points(calls);
    for (const long call : points) {
        SCOPED_TRACE("killed at call " + std::to_string(call));
        ASSERT_NO_FATAL_FAILURE(Prepare());
        finished += RunTraced(Command(), kind_, call).killed ? 0 : 1;
        ASSERT_NO_FATAL_FAILURE(AwaitTheKilledOperation());
        ExpectConsistent();

        // Traced too, so that it ends only with the last of its processes.
        RunTraced(Command(), kind_);
        const SystemState repeated = StateNow();
        ExpectSame(done, repeated);
        ExpectConsistent();

        if (fresh_) {
            ASSERT_NO_FATAL_FAILURE(Prepare());
            RunTraced(Command(), kind_, call);
            ASSERT_NO_FATAL_FAILURE(AwaitTheKilledOperation());
            RunTraced(kRemoval, kind_);
            ExpectNoMoreThan(removed, StateNow());
        }
        if (HasFailure()) {
            return;
        }
    }
    std::cout << "[ SWEEP    ] killed at " << points.size() << " calls from " << points.front() << " to "
              << points.back() << " of " << calls << "; " << finished << " runs finished before theirs"
              << std::endl;
}

// Each kind of call that some operation makes (none makes a hard link), with the calls that are killed at:
// the kinds by which the operations write their records and start their scripts at each call, in two halves;
// the others at a few calls spread over the run.
constexpr std::pair<const char*, const char*> kKinds[] = {
    {"rename", "first second"}, {"unlink", "first second"}, {"write", "first second"},
    {"fork", "first second"},   {"mkdir", "spread"},        {"rmdir", "spread"},
    {"symlink", "spread"},      {"chown", "spread"},        {"chmod", "spread"},
    {"fsync", "spread"},        {"flock", "spread"},        {"create", "spread"},
};

// The operations of `spreadOnly` are killed at a few calls of each kind that they make: a start or stop
// removes no folder, links nothing and gives nothing away.
Strings Cases(const Strings& operations, const Strings& spreadOnly)
{
    Strings cases;
    for (const std::string& operation : operations) {
        for (const auto& [calls, parts] : kKinds) {
            for (const std::string& part : util::Split(parts, " ")) {
                cases.push_back(operation + " " + calls + " " + part);
            }
        }
    }
    for (const std::string& operation : spreadOnly) {
        for (const auto& [calls, parts] : kKinds) {
            const bool runsTheUnitOnly = operation == "start" || operation == "stop";
            if (!runsTheUnitOnly ||
                !util::Contains(" rmdir symlink chown ", " " + std::string(calls) + " ")) {
                cases.push_back(operation + " " + calls + " spread");
            }
        }
    }
    return cases;
}

std::string CaseName(const testing::TestParamInfo<std::string>& info)
{
    return util::ReplaceAll(util::ReplaceAll(info.param, " ", "_"), "-", "_");
}

INSTANTIATE_TEST_SUITE_P(AtEachCall, KillSweep,
                         testing::ValuesIn(Cases({"install", "install-stranger", "upgrade", "upgrade-stopped",
                                                  "uninstall", "repair", "chkupgradepkg"},
                                                 {"start", "stop", "batch"})),
                         CaseName);

} // namespace
} // namespace test
