#include "runcontrol/pkgstartstop.h"

#include "core/lock_failure.h"
#include "quorpkg/context.h"
#include "quorpkg/events.h"
#include "quorpkg/installed.h"
#include "quorpkg/locks.h"
#include "quorpkg/tool.h"
#include "quorpkg/tracer.h"
#include "runcontrol/unit_job.h"
#include "runcontrol/unit_run.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/systemd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace QUORPackageCore {

using namespace QUORPackageTool;

namespace {

// A lock that another process holds is busy; one that cannot be taken at all says why.
void RefuseLock(QUORPackageOperation::OperationContext& context, const char* text,
                const std::vector<std::string>& names)
{
    const std::string cause = LockFailureCause(names);
    context.SetError(kErrLockBusy, "%s%s%s", text, cause.empty() ? "" : ", ", cause.c_str());
    context.SetErrorData("cause", cause.empty() ? LockHolderCause(names) : cause);
}

// The request for one package of a batch. Those that the order pulled in are plainly started or stopped,
// except that a system trigger or an upgrade leaves them enabled or disabled as they were.
StartStopRequest RequestFor(const std::string& name, StartStopRequest request)
{
    if (name == request.package) {
        return request;
    }
    request.package = name;
    if (request.type == kTypeNone || request.type == kTypeUpgrade) {
        request.type = kTypeNone;
    } else {
        request.type = request.start ? kTypeStart : kTypeStop;
    }
    return request;
}

// The workers keep their records in the registry, so a stop would fail to release what the package's script
// had already stopped: nothing of a batch is begun that one read-only registry would leave halfway.
bool IsEachRegistryWritable(const StartStopRequest& request, const std::vector<std::string>& names,
                            QUORPackageOperation::OperationContext& context)
{
    for (const std::string& name : names) {
        const std::string registry = PackagePaths::Installed(name).Dir();
        if (util::IsPlainName(name) && util::IsPresent(registry) && !util::IsOnWritableFileSystem(registry)) {
            PKG_LOG(LOG_ERR, "Failed to %s a package on a read-only file system, pkg=[%s] path=[%s]",
                    request.Verb(), name.c_str(), registry.c_str());
            context.SetError(request.start ? kErrStartFailed : kErrStopFailed,
                             "failed to %s since the package registry is read only", request.Verb());
            context.SetErrorData("cause",
                                 util::Format("path=[%s] err=[%s]", registry.c_str(), std::strerror(EROFS)));
            return false;
        }
    }
    return true;
}

} // namespace

PackageStartStopServiceImpl::PackageStartStopServiceImpl(PackageEventService& events, LockService& locks,
                                                         PackageInstalledService& installed)
    : events_(events), locks_(locks), installed_(installed)
{
    events.on(kEventShareMount, [this](const std::string& event, const Json::Value& data) {
        StartPackagesOnDataShareMount(event, data);
    });
}

PackageStartStopServiceImpl::~PackageStartStopServiceImpl() = default;

bool PackageStartStopServiceImpl::StartStopPackageByName(const std::string& user, const std::string& language,
                                                         const std::string& package, bool start,
                                                         PKG_INSTALLATION_TYPE type,
                                                         const PackageStartStopParam& param, Context& context)
{
    gTracer->Probe("pkg.startstop.calculate_dependency");
    const StartStopRequest request{user, language, package, start, type};
    std::vector<std::string> names;
    if (param.skipDependencyOrder) {
        names.push_back(package);
        return RunBatch(request, names, param, OnAbnormal::Restart, context);
    }
    if (!FindOrder(request, names, context)) {
        return false;
    }
    // Another process may have installed or removed a package of the order before the lock was ours. The
    // batch takes the same locks again, which only counts them up.
    const auto lock = locks_.TryLockByNames(names);
    std::vector<std::string> again;
    if (lock->IsLocked() && (!FindOrder(request, again, context) || again != names)) {
        PKG_LOG(LOG_ERR, "The order changed before the lock, pkg=[%s] order=[%s]", package.c_str(),
                util::Join(again, ",").c_str());
        context.SetError(kErrLockBusy, "failed to lock packages");
        context.SetErrorData("cause",
                             util::Format("order=[%s] now=[%s] Another operation changed the packages to "
                                          "start or stop before the lock was taken: try again.",
                                          util::Join(names, ",").c_str(), util::Join(again, ",").c_str()));
        return false;
    }
    // The order leaves out a package that does not run, whose stop is done; a stop whose unit ended without
    // its own command finishing may have left its mark to start with the system.
    if (!start && std::ranges::find(names, package) == names.end()) {
        if (const auto own = locks_.TryLockByNames({package}); own->IsLocked()) {
            ForgetRunMarkOfEndedUnit(package);
        }
    }
    return RunBatch(request, names, param, OnAbnormal::Restart, context);
}

bool PackageStartStopServiceImpl::StartStopPackageByOrderedNames(
    const std::string& user, const std::string& language, const std::string& package,
    const std::vector<std::string>& names, bool start, PKG_INSTALLATION_TYPE type,
    const PackageStartStopParam& param, Context& context)
{
    return RunBatch({user, language, package, start, type}, names, param, OnAbnormal::Restart, context);
}

bool PackageStartStopServiceImpl::StopMatchedPackages(const std::string& user, const std::string& language,
                                                      DepPkgVector& constraints, PKG_INSTALLATION_TYPE type,
                                                      const PackageStartStopParam& param, Context& context)
{
    if (constraints.empty()) {
        return true;
    }

    std::vector<std::string> names;
    for (const PackageBasicInfo& constraint : constraints) {
        names.push_back(constraint.name);
    }
    const auto lock = locks_.TryLockByNames(names);
    if (!lock->IsLocked()) {
        RefuseLock(context, "Failed to get package lock", names);
        return false;
    }

    PackageInstalledService::PackageMap matches;
    if (!installed_.GetAllPackagesWhoMatchConstraints(constraints, language, InfoMask::kNone, matches)) {
        PKG_LOG(LOG_ERR, "Failed to read package infos with constraints");
        context.SetFailed();
        return false;
    }
    for (const auto& [name, info] : matches) {
        if (manager_.isStarted(name, true) &&
            !StartStopPackageByName(user, language, name, false, type, param, context)) {
            return false;
        }
    }
    return true;
}

bool PackageStartStopServiceImpl::FindOrder(const StartStopRequest& request, std::vector<std::string>& names,
                                            Context& context)
{
    const auto query = request.start ? &PackageInstalledService::GetStartOrderByName
                                     : &PackageInstalledService::GetStopOrderByName;
    PackageInstalledService::PackageList order;
    if (!(installed_.*query)(request.package, false, request.language, InfoMask::kNone, order)) {
        context.SetError(kErrGeneral, "failed to order package %s by name, pkg=[%s]", request.Verb(),
                         request.package.c_str());
        context.SetErrorData("cause", OrderFailureCause(request.package));
        return false;
    }
    for (const PackageInfo& info : order) {
        names.push_back(info.package);
    }
    return true;
}

bool PackageStartStopServiceImpl::RunBatch(const StartStopRequest& request,
                                           const std::vector<std::string>& names,
                                           const PackageStartStopParam& param, OnAbnormal onAbnormal,
                                           Context& context)
{
    const auto lock = locks_.TryLockByNames(names);
    if (!lock->IsLocked()) {
        RefuseLock(context, "failed to lock packages", names);
        return false;
    }
    if (!IsEachRegistryWritable(request, names, context)) {
        return false;
    }
    if (names.size() > 1) {
        PMSWriteSysLog("%s %s: begin to %s packages %s", parseInstallTypeToStr(request.type),
                       request.package.c_str(), request.Verb(), util::Join(names, ",").c_str());
    }

    // One bound for the batch, not one for each package: a stranger's packages that depend on one package
    // would hold the lock for an hour each. Those that a start then takes up again share it too.
    const Service::WholeJobDeadline bound;
    StartStopRequest whole = request;
    whole.deadline = request.deadline.value_or(Service::NextJobDeadline());
    for (const std::string& name : names) {
        const StartStopRequest step = RequestFor(name, whole);
        const bool silent = name == request.package && !param.notifyOnFailure;
        const bool restart = request.start && onAbnormal == OnAbnormal::Restart && IsInAbnormalStatus(name);
        const bool done = restart
                              ? StartStopPackageInAbnormalStatus(step, param, context)
                              : StartStopPackageByNameAction(step, silent ? kMsgSilent : kMsgNotify, context);
        if (!done) {
            // Some failures come without an error code.
            context.SetFailed();
            return false;
        }
    }
    return true;
}

// Starting a unit that is already active would do nothing, so such a package must be stopped first.
bool PackageStartStopServiceImpl::IsInAbnormalStatus(const std::string& package)
{
    const std::string unit = GetPackageUnitName(package);
    const UnitState state = QUORSystemdActiveStatusGet(unit);
    if (state == kUnitUnreadable) {
        PKG_LOG_CORE(LOG_ERR, "Failed to get unit status of %s", unit.c_str());
        return true;
    }
    int rough = kRoughNotInstalled;
    if (!manager_.getPkgRoughStatus(package, rough)) {
        PKG_LOG(LOG_ERR, "Failed to get package %s's rough status", package.c_str());
        return true;
    }
    return state == kUnitActive && rough != kRoughRunning;
}

bool PackageStartStopServiceImpl::StartStopPackageInAbnormalStatus(const StartStopRequest& request,
                                                                   const PackageStartStopParam& param,
                                                                   Context& context)
{
    PMSWriteSysLog("%s %s: begin to stop due to abnormal status", parseInstallTypeToStr(request.type),
                   request.package.c_str());
    gTracer->Probe("pkg.startstop.try_stop_abnormal_packages");

    StartStopRequest stop = request;
    stop.start = false;
    std::vector<std::string> names;
    if (!FindOrder(stop, names, context)) {
        return false;
    }
    // The order leaves out a package that doesn't count as running, but this one is to be started.
    if (std::ranges::find(names, request.package) == names.end()) {
        names.push_back(request.package);
    }

    // The status may stay abnormal, so it is not looked at again.
    const auto run = [&](const StartStopRequest& half) {
        if (RunBatch(half, names, param, OnAbnormal::Ignore, context)) {
            return true;
        }
        context.SetError(context.GetErrorCode(), "failed to %s abnormal package, pkg=[%s] reason=[%s]",
                         half.Verb(), half.package.c_str(), context.GetErrorDescription().c_str());
        return false;
    };
    if (!run(stop)) {
        return false;
    }
    std::ranges::reverse(names);
    return run(request);
}

} // namespace QUORPackageCore
