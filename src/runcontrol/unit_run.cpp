#include "runcontrol/unit_run.h"

#include "quorpkg/context.h"
#include "quorpkg/tool.h"
#include "quorpkg/tracer.h"
#include "quorpkg/units.h"
#include "runcontrol/unit_job.h"
#include "runcontrol/unit_names.h"
#include "tool/package_origin.h"
#include "tool/package_paths.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/error.h>
#include <quor/systemd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <unistd.h>

namespace QUORPackageCore {

using namespace QUORPackageTool;
using QUORPackageOperation::OperationContext;

namespace {

using namespace std::chrono_literals;

constexpr char kSystemctl[] = "/bin/systemctl";

// Once a stranger's stop script has returned, systemd signals what is left in the unit and waits for its end
// as long as the unit lets a stop take, with the lock of all packages held: what ignores the signal is killed
// after this.
constexpr auto kLeftoverGrace = 3s;
constexpr auto kStopStatePollInterval = 250ms;

// The processes of these packages of the maker's outlive their stop; a stranger's of the same name keeps
// none.
constexpr std::array<std::string_view, 6> kSliceKillExemptions = {
    "BundledPkg09", "BundledPkg12", "BundledPkg13", "BundledPkg25", "BundledPkg27", "BundledPkg37"};

bool ImportContext(const std::string& package, OperationContext& context, std::string& cause)
{
    PKG_INSTALLATION_TYPE type = kTypeNone;
    std::string language;
    std::string user;
    return Service::ImportUnitEnv(package, type, language, user, context, true, cause);
}

// A job is done once the unit is at rest, also when its command failed or ran out of time.
bool CheckUnitResult(const StartStopRequest& request, const std::string& unit, OperationContext& context)
{
    gTracer->Probe("pkg.startstop.handle_unit_result");
    std::string output;
    RunCommand(kSystemctl, output, {kSystemctl, "show", unit.c_str(), "--property=Result", nullptr});
    if (output.starts_with("Result=timeout")) {
        context.SetError(kErrUnitTimeout, "Failed to finish unit execution due to timeout");
        context.SetErrorData("action", request.Verb());
        context.SetErrorData("cause", util::Format("unit=[%s] Its %s did not end within the unit's time: "
                                                   "'journalctl -u %s' shows where it stopped; the "
                                                   "package's start-stop-status must end sooner.",
                                                   unit.c_str(), request.Verb(), unit.c_str()));
        return false;
    }
    return !output.starts_with("Result=exit-code");
}

// Whether systemd has signalled what the unit's commands left, and waits for it to end.
bool AwaitsLeftovers(const std::string& unit)
{
    std::string state;
    RunCommand(kSystemctl, state,
               {kSystemctl, "show", unit.c_str(), "--property=SubState", "--value", nullptr});
    return state == "stop-sigterm\n" || state == "final-sigterm\n";
}

// Kills what is left in the unit once systemd has signalled it and the grace has passed, until `over` is set.
void EndLeftovers(const std::string& unit, std::future<void> over)
{
    // Each look takes a while itself, so the grace is at least as long.
    constexpr auto kLooks = kLeftoverGrace / kStopStatePollInterval;
    std::int64_t looks = 0;
    while (over.wait_for(kStopStatePollInterval) == std::future_status::timeout) {
        looks = AwaitsLeftovers(unit) ? looks + 1 : 0;
        if (looks > kLooks) {
            PKG_LOG(LOG_WARNING, "Killed what ignored the stop, unit=[%s]", unit.c_str());
            std::string output;
            RunCommand(kSystemctl, output,
                       {kSystemctl, "kill", "--signal=SIGKILL", "--", unit.c_str(), nullptr});
            looks = 0;
        }
    }
}

// A stranger's stop ends its leftovers after the grace; the maker's daemons have the unit's time to end.
bool StopUnit(const std::string& package, const std::string& unit, Service::JobDeadline deadline)
{
    if (!IsStrangersPackage(package)) {
        return Service::RunUnitJobs({unit}, Service::UnitJob::kStop, deadline);
    }
    std::promise<void> over;
    std::future<void> watching = std::async(std::launch::async, EndLeftovers, unit, over.get_future());
    const bool stopped = Service::RunUnitJobs({unit}, Service::UnitJob::kStop, deadline);
    over.set_value();
    watching.wait();
    return stopped;
}

bool KillSlice(const std::string& package, Service::JobDeadline deadline, OperationContext& context)
{
    gTracer->Probe("pkg.startstop.kill_slice");
    if (std::string cause; !KillPackageSlice(package, cause, deadline)) {
        context.SetError(kErrGeneral, "Failed to kill slice");
        context.SetErrorData("cause", cause);
        return false;
    }
    return true;
}

} // namespace

bool KillPackageSlice(const std::string& package, Service::JobDeadline deadline)
{
    std::string cause;
    return KillPackageSlice(package, cause, deadline);
}

bool KillPackageSlice(const std::string& package, std::string& cause, Service::JobDeadline deadline)
{
    const bool stranger = IsStrangersPackage(package);
    const bool exempt = std::ranges::count(kSliceKillExemptions, package) > 0 && !stranger;
    if (exempt || Service::IsSliceReserved(package)) {
        return true;
    }
    if (stranger) {
        // A killed one would start again, by its timer or as it restarts.
        Service::StopOwnUnits(package, deadline);
    }
    const std::string slice = Service::PackageSliceName(package);
    if (const auto other = PackageSharingSlice(package); other && !other->empty()) {
        PKG_LOG(LOG_WARNING, "Kept the slice of another package, pkg=[%s] other=[%s] slice=[%s]",
                package.c_str(), other->c_str(), slice.c_str());
        return true;
    }
    // The instances of a stranger's templates have no names of their own to stop: they go with its slice.
    if (stranger && QUORSystemdActiveStatusGet(slice) == kUnitActive &&
        !Service::RunUnitJobs({slice}, Service::UnitJob::kStop, deadline)) {
        PKG_LOG(LOG_ERR, "Failed to stop slice, slice=[%s]", slice.c_str());
    }
    if (!QUORSystemdKillSlice(slice)) {
        // The system's call tells only a name that is none of a slice from the rest: systemd refused the
        // kill, or what it killed still ran when the call gave up waiting, which the journal tells apart.
        cause =
            QLIBCErrGet() == CoreError::kBadArgument
                ? util::Format("slice=[%s] is no name of a slice that systemd accepts.", slice.c_str())
                : util::Format("slice=[%s] systemd did not end the processes in it, the journal says why: "
                               "see what is left with 'systemctl status %s', end it, and try again.",
                               slice.c_str(), slice.c_str());
        PKG_LOG(LOG_ERR, "Failed to kill slice, %s", cause.c_str());
        return false;
    }
    return true;
}

bool ForgetPackageUnits(const std::string& package)
{
    const std::string slice = Service::PackageSliceName(package);
    const auto other = PackageSharingSlice(package);
    const bool own = other && other->empty() && !Service::IsSliceReserved(package);
    if (own && QUORSystemdActiveStatusGet(slice) != kUnitInactive &&
        !Service::RunUnitJob(slice, Service::UnitJob::kStop)) {
        PKG_LOG(LOG_ERR, "Failed to stop slice, slice=[%s]", slice.c_str());
    }
    if (!QUORSystemdDaemonReload()) {
        PKG_LOG(LOG_ERR, "Failed to reload systemd, pkg=[%s] %s", package.c_str(),
                Service::DaemonReloadFailure().c_str());
        return false;
    }
    return true;
}

void ForgetRunMarkOfEndedUnit(const std::string& package)
{
    const std::string marker = PackagePaths::Installed(package).EnabledMarker();
    if (const UnitState state = QUORSystemdActiveStatusGet(GetPackageUnitName(package));
        (state == kUnitInactive || state == kUnitFailed) && unlink(marker.c_str()) != 0 && errno != ENOENT) {
        PKG_LOG(LOG_ERR, "Failed to remove the mark that the package runs, path=[%s] (%m)", marker.c_str());
    }
}

bool RunPackageUnit(const StartStopRequest& request, OperationContext& context)
{
    const std::string& package = request.package;
    if (!Service::ExportUnitEnv(package, request.type, request.language, request.user, context, false)) {
        PKG_LOG(LOG_ERR, "Failed to export unit env, pkg=[%s]", package.c_str());
        context.SetError(kErrGeneral, "Failed to export unit env");
        return false;
    }

    const std::string unit = GetPackageUnitName(package);
    const Service::JobDeadline deadline = request.deadline.value_or(Service::NextJobDeadline());
    const bool jobDone = request.start ? Service::RunUnitJobs({unit}, Service::UnitJob::kStart, deadline)
                                       : StopUnit(package, unit, deadline);

    if (std::string cause; !ImportContext(package, context, cause)) {
        PKG_LOG(LOG_ERR, "Failed to import unit env, pkg=[%s]", package.c_str());
        context.SetError(kErrGeneral, "Failed to import unit env");
        context.SetErrorData("cause", cause);
        return false;
    }
    // The import replaces the whole context, so only now can the job's failure be recorded.
    if (!jobDone && context.GetErrorCode() <= kErrNone) {
        context.SetError(request.start ? kErrStartFailed : kErrStopFailed, "Failed to run unit");
        context.SetErrorData("cause",
                             util::Format("unit=[%s] systemd did not %s it: 'systemctl status %s' and "
                                          "the journal say why.",
                                          unit.c_str(), request.Verb(), unit.c_str()));
    }

    const bool commandSucceeded = CheckUnitResult(request, unit, context);
    const bool nothingLeft = request.start || KillSlice(package, deadline, context);
    if (!request.start) {
        ForgetRunMarkOfEndedUnit(package);
    }
    return jobDone && commandSucceeded && nothingLeft;
}

} // namespace QUORPackageCore
