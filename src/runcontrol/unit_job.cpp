#include "runcontrol/unit_job.h"

#include "quorpkg/tool.h"
#include "runcontrol/unit_file.h"
#include "util/log.h"

#include <quor/error.h>
#include <quor/systemd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace QUORPackageTool::Service {
namespace {

using namespace std::chrono_literals;

constexpr char kSystemctl[] = "/bin/systemctl";
// The longest start or stop of a package's unit, also of one whose limit is longer or none.
constexpr auto kLongestJob = 1h;
// A job within this is over before its limit could be asked for.
constexpr auto kQuickJob = 1s;
// A stop that systemd gave up waiting for goes on; it is looked at this often until the limit.
constexpr auto kStatePollInterval = 100ms;

std::string Systemctl(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), kSystemctl);
    arguments.push_back(nullptr);
    std::string output;
    RunCommand(kSystemctl, output, arguments);
    return output;
}

// The unit's limit for the job, as systemd holds it, within the longest.
std::chrono::steady_clock::duration LimitOf(const std::string& unit, UnitJob job)
{
    const char* property =
        job == UnitJob::kStart ? "--property=TimeoutStartUSec" : "--property=TimeoutStopUSec";
    std::string span = Systemctl({"show", property, "--value", "--", unit.c_str()});
    span.erase(span.find_last_not_of(" \n") + 1);
    const auto seconds = SpanSeconds(span);
    const std::chrono::duration<double> longest = kLongestJob;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        seconds && *seconds > 0 ? std::min(std::chrono::duration<double>(*seconds), longest) : longest);
}

// Each line of the list: "ID UNIT TYPE STATE".
void CancelJobsOf(const std::string& unit)
{
    std::istringstream lines(Systemctl({"list-jobs", "--no-legend", "--", unit.c_str()}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string id;
        std::string name;
        if (words >> id >> name && name == unit) {
            Systemctl({"cancel", "--", id.c_str()});
        }
    }
}

void EndUnit(const std::string& unit)
{
    CancelJobsOf(unit);
    if (unit.ends_with(".slice")) {
        QUORSystemdKillSlice(unit);
    } else {
        Systemctl({"kill", "--signal=SIGKILL", "--", unit.c_str()});
    }
}

// systemd may have given up waiting for a stop that goes on, as a stranger's unit has it do at its start's
// limit.
bool IsAtRest(const std::string& unit, UnitJob job)
{
    if (job == UnitJob::kStart) {
        return true;
    }
    const UnitState state = QUORSystemdActiveStatusGet(unit);
    return state != kUnitDeactivating && state != kUnitActivating;
}

} // namespace

bool RunUnitJob(const std::string& unit, UnitJob job)
{
    const auto begun = std::chrono::steady_clock::now();
    auto done = std::async(std::launch::async, [unit, job] {
        return job == UnitJob::kStart ? QUORSystemdStart(unit) : QUORSystemdStop(unit);
    });
    // Most jobs are over at once: only a longer one costs asking systemd for its limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    const auto limit = [&] {
        if (!deadline) {
            deadline = begun + LimitOf(unit, job);
        }
        return *deadline;
    };
    bool ended = done.wait_for(kQuickJob) == std::future_status::ready ||
                 done.wait_until(limit()) == std::future_status::ready;
    while (ended && !IsAtRest(unit, job) && std::chrono::steady_clock::now() < limit()) {
        std::this_thread::sleep_for(kStatePollInterval);
    }
    ended = ended && IsAtRest(unit, job);
    if (!ended) {
        PKG_LOG(LOG_ERR, "Ended a job that ran past the unit's limit, unit=[%s]", unit.c_str());
        EndUnit(unit);
    }
    // The job is gone once cancelled, and with it the wait.
    const bool succeeded = done.get() && ended;
    if (!succeeded) {
        QLIBC_SET_ERROR(CoreError::kUnknown);
    }
    return succeeded;
}

} // namespace QUORPackageTool::Service
