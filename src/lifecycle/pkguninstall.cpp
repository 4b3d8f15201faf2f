#include "quorpkg/uninstall.h"

#include "core/lock_failure.h"
#include "lifecycle/extracted_archive.h"
#include "lifecycle/lifecycle_support.h"
#include "lifecycle/package_tree.h"
#include "lifecycle/pkgapp.h"
#include "privilege/privilege_support.h"
#include "quorpkg/arch.h"
#include "quorpkg/events.h"
#include "quorpkg/files.h"
#include "quorpkg/installed.h"
#include "quorpkg/locks.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/package_utils.h"
#include "quorpkg/plugin_hooks.h"
#include "quorpkg/privilege.h"
#include "quorpkg/resource.h"
#include "quorpkg/start_stop.h"
#include "quorpkg/tool.h"
#include "quorpkg/tracer.h"
#include "resource/resource_support.h"
#include "runcontrol/operation_script.h"
#include "runcontrol/unit_names.h"
#include "runcontrol/unit_run.h"
#include "tool/package_paths.h"
#include "tool/pkgtool.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "util/temporary.h"
#include "util/text.h"
#include "workers/shared_names.h"

#include <quor/process_runner.h>
#include <quor/systemd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>

namespace QUORPackageCore {

using namespace QUORPackageTool;
using namespace QUOR::PkgUtils;
using QUOR_PACKAGE::PackageUtils;
using QUORPackageOperation::OperationContext;

namespace {

struct UninstallRequest {
    const std::string& user;
    const std::string& language;
    const PackageInfo& info;
    PKG_INSTALLATION_TYPE type;
    const PackageUninstallParam& param;
};

bool IsSameInstall(const PackageInfo& now, const PackageInfo& before)
{
    return now.version == before.version && now.install_type == before.install_type;
}

// Removes from the folder each name that `keep` refuses.
bool RemoveAllBut(const std::string& folder, const std::function<bool(const std::string&)>& keep)
{
    const auto names = util::ListDirectory(folder);
    return names && std::ranges::all_of(*names, [&](const std::string& name) {
               return keep(name) || util::RemoveTree(folder + "/" + name);
           });
}

// What an upgrade keeps of the old version until the new tree is swapped in: the INFO that lists it, the
// mark that it is broken, its settings and request where they are root's, and the links to its folders. The
// INFO stays throughout, so that a kill at any point leaves the package listed for a repair.
bool KeepOnlyTheRecord(const PackagePaths& tree)
{
    const std::set<std::string> kept = {"INFO", "installing", "conf", "target", "etc", "var", "tmp", "home"};
    const std::set<std::string> keptConf = {"privilege", "resource", "resource.own"};
    // A conf folder that an earlier version left to the package's account could lead the settings elsewhere.
    const bool ownConf = util::IsOwnFolder(tree.Conf());
    return RemoveAllBut(
               tree.Dir(),
               [&](const std::string& name) { return kept.contains(name) && (name != "conf" || ownConf); }) &&
           (!ownConf ||
            RemoveAllBut(tree.Conf(), [&](const std::string& name) { return keptConf.contains(name); }));
}

// One uninstall. A phase that gives false has recorded its error.
class Uninstall {
public:
    Uninstall(PackageEventService& events, PackageStartStopService& startStop,
              const UninstallRequest& request, OperationContext& context)
        : events_(events), startStop_(startStop), request_(request), name_(request.info.package),
          context_(context)
    {
    }

    /// `locked` tells whether the lock is held and the package is still the one that the request loaded.
    /// `lockFailure` tells why the lock could not be taken, where another process does not hold it.
    bool Run(bool locked, const std::string& lockFailure);

private:
    bool CheckLock(bool locked, const std::string& lockFailure);
    bool CheckWritable();
    bool CheckDependers();
    bool Remove();
    void Begin();
    bool Stop();
    bool IsUnitAtRest();
    bool PreUninstall();
    bool MarkAsBroken();
    bool RemoveFiles();
    bool Unregister();
    void RecordSuccess();
    void RecordFailure();
    void Finish(bool uninstalled);

    // False when the uninstall is a step of a larger operation, which then owns the context.
    bool StandsAlone() const { return request_.type == kTypeUninstall; }
    bool IsContextFinished() const { return context_.GetData("finished") == true; }
    bool StartStop(bool start);
    void Release(TIMING timing, const char* phase, const Json::Value* variables);
    bool RunUninstallScript(const std::string& script, std::string& cause);
    PackageEventService& events_;
    PackageStartStopService& startStop_;
    const UninstallRequest& request_;
    const std::string& name_;
    OperationContext& context_;
    WorkerResp workerResp_;
    bool wasRunning_ = false;
    // Where the package's upgrades and installs leave what their scripts carry over; a killed one leaves it.
    std::string tmpFolder_;
    // The applications that the package held when its removal began, whose rules go once it is gone.
    std::vector<std::string> applications_;
};

bool Uninstall::Run(bool locked, const std::string& lockFailure)
{
    const bool uninstalled =
        CheckLock(locked, lockFailure) && CheckWritable() && CheckDependers() && Remove();
    if (uninstalled) {
        RecordSuccess();
    } else {
        RecordFailure();
    }
    Finish(uninstalled);
    return uninstalled;
}

bool Uninstall::CheckLock(bool locked, const std::string& lockFailure)
{
    if (!locked) {
        context_.SetError(kErrLockBusy, "failed to lock package, pkg=[%s]%s%s", name_.c_str(),
                          lockFailure.empty() ? "" : ", ", lockFailure.c_str());
        context_.SetErrorData("cause", lockFailure.empty() ? LockHolderCause({name_}) : lockFailure);
    }
    return locked;
}

// A removal that a read-only file system stops halfway would leave the package neither running nor gone.
bool Uninstall::CheckWritable()
{
    const PackagePaths tree = PackagePaths::Installed(name_);
    for (const std::string& path : {tree.Dir(), PMSReadLink(tree.Target()), PMSReadLink(tree.Tmp())}) {
        if (!path.empty() && util::IsPresent(path) && !IsOnWritableFileSystem(path)) {
            PKG_LOG(LOG_ERR, "Failed to uninstall from a read-only file system, pkg=[%s] path=[%s]",
                    name_.c_str(), path.c_str());
            context_.SetError(kErrUninstallFailed, "failed to uninstall since its file system is read only");
            context_.SetErrorData("cause",
                                  util::Format("path=[%s] err=[%s]", path.c_str(), std::strerror(EROFS)));
            return false;
        }
    }
    return true;
}

bool Uninstall::CheckDependers()
{
    if (!StandsAlone() || (request_.param.skipDependerCheck && !IsFileExists(kUpgradeBootMarker))) {
        return true;
    }
    std::string dependers;
    if (!PackageManager::arePackagesDepended(name_, request_.language.c_str(), dependers)) {
        context_.SetError(kErrDependency, "failed to uninstall a package who has dependers installed");
        context_.SetErrorData("deppkg", dependers);
        return false;
    }
    return true;
}

bool Uninstall::Remove()
{
    Begin();
    // Found through the target, which the removal takes.
    tmpFolder_ = Privilege::GetTmpFolderPath(name_, nullptr);
    applications_ = request_.type != kTypeUpgrade
                        ? HeldApplications(name_, util::Tokenize(request_.info.qvxappname, " "))
                        : std::vector<std::string>();
    if (!Resource::TakeBackResourceFile(name_)) {
        const int error = errno;
        context_.SetError(kErrUninstallFailed, "failed to take back the record of resources");
        context_.SetErrorData(
            "cause", util::Format("path=[%s] err=[%s] The record that an upgrade set aside "
                                  "could not be put back, so nothing was released: check that "
                                  "volume and the system log, then uninstall again.",
                                  PackagePaths::Installed(name_).Conf().c_str(), std::strerror(error)));
        return false;
    }
    // One bound for all the units that the removal stops and the slice that it ends, not an hour for each.
    const QUORPackageTool::Service::WholeJobDeadline whole;
    return Stop() && PreUninstall() && RemoveFiles() && Unregister();
}

void Uninstall::Begin()
{
    if (StandsAlone()) {
        SetContextAction(context_, "uninstall");
        context_.SetData("status", "uninstalling");
    }
    SetContextBegin(context_);
    SetContextStage(context_, "prepare_uninstall");
    context_.SetData("language", request_.language);
    context_.SetData("username", request_.user);
    context_.SetData("package", name_);
    context_.SetData("beta", request_.info.beta);
    events_.emit(kEventUninstall, context_.GetData());
}

bool Uninstall::Stop()
{
    gTracer->Probe("pkg.uninstall.stop");
    const UnitState state = QUORSystemdActiveStatusGet(GetPackageUnitName(name_));
    switch (state) {
    case kUnitUnreadable:
        PKG_LOG(LOG_ERR, "Failed to get service status, pkg=[%s]", name_.c_str());
        break;
    case kUnitInactive:
    case kUnitReloading:
    case kUnitFailed:
        break;
    case kUnitActive:
        wasRunning_ = true;
        if (IsStopRefused(context_, [this] { return StartStop(false); }) && StandsAlone()) {
            return false;
        }
        if (!IsUnitAtRest()) {
            return false;
        }
        break;
    default:
        PKG_LOG(LOG_ERR, "Failed to uninstall, pkg=[%s] active-status=[%d]", name_.c_str(), state);
        context_.SetError(kErrGeneral, "the package is activating or deactivating");
        context_.SetErrorData("cause", ChangingUnitCause(GetPackageUnitName(name_), "uninstall"));
        return false;
    }
    // Also a package that did not run may have processes that its scripts left.
    if (std::string cause; !KillPackageSlice(name_, cause)) {
        context_.SetError(kErrStopFailed, "failed to end the processes of the package");
        context_.SetErrorData("cause", cause);
        return false;
    }
    return true;
}

// A stop can fail and leave the unit running, and it would outlive the files of its package.
bool Uninstall::IsUnitAtRest()
{
    const UnitState state = QUORSystemdActiveStatusGet(GetPackageUnitName(name_));
    if (state == kUnitInactive || state == kUnitFailed) {
        return true;
    }
    PKG_LOG(LOG_ERR, "Failed to stop package, pkg=[%s] active-status=[%d] reason=[%s]", name_.c_str(), state,
            context_.GetErrorDescription().c_str());
    context_.SetError(kErrStopFailed, "failed to stop the package, which still runs: %s",
                      context_.GetErrorDescription().c_str());
    // The stop's own cause, where it gave one, stays.
    if (context_.GetError("cause").empty()) {
        const std::string unit = GetPackageUnitName(name_);
        context_.SetErrorData("cause",
                              util::Format("unit=[%s] still runs after its stop: 'systemctl status %s' "
                                           "and the journal say why; stop it, then uninstall again.",
                                           unit.c_str(), unit.c_str()));
    }
    return false;
}

bool Uninstall::PreUninstall()
{
    SetContextStage(context_, "preuninstall");
    gTracer->Probe("pkg.uninstall.preuninst.script");
    if (std::string cause; !RunUninstallScript("preuninst", cause)) {
        if (PMSCheckPackageArchModelMatched(request_.info)) {
            context_.SetError(kErrUninstallFailed, "failed to run preuninst script");
            context_.SetErrorData("cause", cause);
            return false;
        }
        PKG_LOG(LOG_WARNING, "Ignoring preuninst failure for %s due to wrong arch", name_.c_str());
    }
    if (!MarkAsBroken()) {
        return false;
    }

    // The stop of a running package has released these two already.
    gTracer->Probe("pkg.uninstall.halt.worker");
    if (!wasRunning_) {
        Release(TIMING_HALT, "halt", nullptr);
    }
    gTracer->Probe("pkg.uninstall.disable.worker");
    if (!wasRunning_) {
        Release(TIMING_DISABLE, "disable", nullptr);
    }
    gTracer->Probe("pkg.uninstall.preuninst.worker");
    Release(TIMING_PREUNINST, "preuninst", ResourceVariables(request_.param.data));

    gTracer->Probe("pkg.uninstall.preuninst.sdkplugin");
    if (!prePackageUninstallPlugin(name_, request_.info.version)) {
        PKG_LOG(LOG_ERR, "Failed to execute sdk plugin: [package_uninstall, pre]");
    }
    return true;
}

// What follows undoes the package step by step, so a kill or a power cut from here on must leave it listed as
// broken, never as stopped without its units, and for a repeat to finish.
bool Uninstall::MarkAsBroken()
{
    const PackagePaths tree = PackagePaths::Installed(name_);
    // Without its folder, nothing of the package is listed that a mark could tell about.
    if (!util::IsPresent(tree.Dir())) {
        return true;
    }
    const std::string marker = tree.InstallingMarker();
    const std::string failed = !util::MakeFileAnew(marker, 0644) ? marker
                               : !util::FlushFolder(tree.Dir())  ? tree.Dir()
                                                                 : std::string();
    if (!failed.empty()) {
        const int error = errno;
        PKG_LOG(LOG_ERR, "Failed to mark the package as broken, pkg=[%s] path=[%s] (%m)", name_.c_str(),
                failed.c_str());
        context_.SetError(kErrUninstallFailed, "failed to mark the package before its removal");
        context_.SetErrorData("cause", util::Format("path=[%s] err=[%s] Its removal did not begin: "
                                                    "check that path and its volume, then uninstall again.",
                                                    failed.c_str(), std::strerror(error)));
        return false;
    }
    return true;
}

// There is no way back from here, so nothing but a unit or a payload that stays fails the uninstall: the
// package is left marked as broken, for a repeat to remove the rest.
bool Uninstall::RemoveFiles()
{
    SetContextStage(context_, "uninstall");
    // The workers' release logs what it cannot remove, but root's systemd would run a unit that stayed.
    if (!Service::RemovePackageUnits(name_)) {
        context_.SetError(kErrUninstallFailed, "failed to remove the units of the package");
        // The unlinks log each unit; the folder's file system tells the caller why.
        if (!IsOnWritableFileSystem(Service::kLocalUnitDir)) {
            context_.SetErrorData(
                "cause", util::Format("path=[%s] err=[%s]", Service::kLocalUnitDir, std::strerror(EROFS)));
        }
        return false;
    }
    gTracer->Probe("pkg.uninstall.remove_fhs");
    if (std::string cause; !RemoveFhs(request_.type, request_.info, cause)) {
        context_.SetError(kErrUninstallFailed, "failed to remove the files of the package");
        context_.SetErrorData("cause", cause);
        return false;
    }

    SetContextStage(context_, "postuninstall");
    RemoveUiLinks(request_.info);
    gTracer->Probe("pkg.uninstall.postuninst.sdkplugin");
    if (!postPackageUninstallPlugin(name_, request_.info.version)) {
        PKG_LOG(LOG_ERR, "Failed to execute sdk plugin: [package_uninstall, post]");
    }

    gTracer->Probe("pkg.uninstall.postuninst.worker");
    Release(TIMING_POSTUNINST, "postuninst", ResourceVariables(request_.param.data));
    if (request_.type == kTypeUpgrade) {
        Resource::BackupResourceFile(name_);
    }

    gTracer->Probe("pkg.uninstall.postuninst.script");
    if (std::string cause; !RunUninstallScript("postuninst", cause)) {
        PKG_LOG(LOG_ERR, "Failed to run postuninst, pkg=[%s]", name_.c_str());
    }
    // Nor does anything of it run on once it is gone; the kill has logged a failure.
    KillPackageSlice(name_);
    return true;
}

bool Uninstall::Unregister()
{
    gTracer->Probe("pkg.uninstall.postuninst.remove_registry");
    const std::string registry = PackagePaths::Installed(name_).Dir();
    const bool keepFolder = request_.type == kTypeUpgrade;
    if (!(keepFolder ? KeepOnlyTheRecord(PackagePaths::Installed(name_)) : util::RemoveTree(registry))) {
        const int error = errno;
        PKG_LOG(LOG_ERR, "Failed to remove files %s (%m)", registry.c_str());
        context_.SetError(kErrUninstallFailed, "failed to remove files in package registry");
        context_.SetErrorData("cause",
                              util::Format("path=[%s] err=[%s] What is left of the package's registry "
                                           "could not be removed: see what holds it (a mount, a file "
                                           "that is in use), then uninstall again.",
                                           registry.c_str(), std::strerror(error)));
        return false;
    }
    // Also a tree, an extraction and an account that a killed install had made for it.
    if (!keepFolder) {
        RemoveStagedTree(name_);
        Privilege::RemoveMadeAccounts(name_);
        Resource::DropResourceBackup(name_);
        RemoveCarryOverFolder(tmpFolder_);
        SweepLeftExtractions();
        SweepScriptFiles();
        ForgetPackageUnits(name_);
        ReleaseApplications(name_, applications_);
        Resource::SharedNames::Forget(name_);
    }
    if (!keepFolder && !FsyncDirectories({kPackagesDir})) {
        PKG_LOG(LOG_ERR, "Failed to fsync after package uninstalled, pkg=[%s]", name_.c_str());
    }
    events_.emit(kEventUnregistered, context_.GetData());
    return true;
}

void Uninstall::RecordSuccess()
{
    SetContextStage(context_, "uninstalled");
    if (StandsAlone()) {
        SetContextEnd(context_, true);
        context_.SetData("status", "non_installed");
    }
}

void Uninstall::RecordFailure()
{
    if (StandsAlone()) {
        SetContextEnd(context_, false);
    }
    const char* stage = "uninstall_failed_and_stopped";
    if (StandsAlone() && wasRunning_) {
        gTracer->Probe("pkg.uninstall.restart_pkg");
        if (StartKeepingError(context_, [this] { return StartStop(true); })) {
            context_.SetData("stage", "uninstall_failed_and_started");
            context_.SetData("status", "running");
            return;
        }
        stage = "uninstall_failed_and_start_failed";
    }
    context_.SetData("stage", stage);
    if (IsContextFinished()) {
        PackageUtils::GetStatusWithoutIntentAndScript(request_.info, context_);
    }
}

void Uninstall::Finish(bool uninstalled)
{
    const PackageInfo& info = request_.info;
    if (StandsAlone() && info.instuninst_restart_services != 0) {
        gTracer->Probe("pkg.uninstall.restart_services");
        RestartSystemServices(info.instuninst_restart_services, !context_.HasError(), context_);
    }

    gTracer->Probe("pkg.uninstall.finally");
    context_.SetData("success", uninstalled);
    events_.emit(kEventUninstall, context_.GetData());
    PMSWriteSysLog("%s %s: Uninstall %s %s", parseInstallTypeToStr(request_.type), name_.c_str(),
                   info.version.c_str(), OutcomeWord(uninstalled));
    if (!uninstalled) {
        PKG_LOG(LOG_ERR, "Failed to uninstall package, pkg=[%s] context=[%s]", name_.c_str(),
                util::ToCompactJson(context_.GetData()).c_str());
    }
    if ((request_.type & kTypeUninstall) != 0) {
        WriteEventLog(kUninstallMessages, uninstalled, info.displayname);
    }
}

bool Uninstall::StartStop(bool start)
{
    return startStop_.StartStopPackageByName(request_.user, request_.language, name_, start, request_.type,
                                             {.notifyOnFailure = true}, context_);
}

// A failure is recorded, and the uninstall goes on.
void Uninstall::Release(TIMING timing, const char* phase, const Json::Value* variables)
{
    // A tree without its request has nothing left to release: a failed or killed run removed it, or never put
    // it there. The records that were read earlier may still remember it.
    if (!util::IsPresent(PackagePaths::Installed(name_).Resource())) {
        return;
    }
    if (Resource::Release(timing, request_.info, request_.type, workerResp_, variables)) {
        return;
    }
    PKG_LOG_CORE(LOG_ERR, "Failed to release %s resource %s uninstall %s", phase,
                 timing == TIMING_POSTUNINST ? "after" : "before", name_.c_str());
    context_.SetError(kErrWorkerFailed, "failed to run %s worker", phase);
    context_.SetErrorData("worker_msg", workerResp_.GetErrJsonArray());
}

bool Uninstall::RunUninstallScript(const std::string& script, std::string& cause)
{
    const PackagePaths tree = PackagePaths::Installed(name_);
    const std::string path = tree.Script(script);
    if (!PMSCheckIsExec(path)) {
        return true;
    }
    // A confined package can make the removal of its own scripts fail. With its privilege file gone, they
    // would then run as root.
    if (!IsFileExists(tree.Conf()) && !util::IsOwnFolder(tree.Scripts())) {
        PKG_LOG(LOG_WARNING, "Skip %s of a package that has lost its privilege config, pkg=[%s]",
                script.c_str(), name_.c_str());
        return true;
    }

    QUORUtils::ProcessRunner runner = util::Runner(path, {script});
    if (!Privilege::SetIdentity(runner, name_, script, "")) {
        PKG_LOG_CORE(LOG_ERR, "Failed to set identity to %s for %s", script.c_str(), name_.c_str());
        PKG_LOG(LOG_WARNING,
                "Ignore set identify error since it is upgrade/repair or we cannot fix it forcely");
    }
    const std::string messageFile = ScriptMessagePath(name_);
    PMSPrepareScriptEnv(request_.info, runner, request_.language.c_str(), &messageFile, request_.type,
                        &request_.param.data, nullptr, nullptr, request_.user.c_str());
    if (script == "postuninst" && !workerResp_.DumpEnv(runner)) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Failed to dump worker environments.");
    }

    const int status = RunOperationScript(request_.info, request_.type, runner);
    AppendContextScript(context_, script, status, PMSReadPackageLog(messageFile));
    NoteScriptOutput(context_, request_.info.package, path);
    if (status != 0) {
        cause = ScriptFailure(script, path, status, name_);
    }
    return status == 0;
}

} // namespace

PackageUninstallServiceImpl::PackageUninstallServiceImpl(PackageEventService& events, LockService& locks,
                                                         PackageInstalledService& installed,
                                                         PackageStartStopService& startStop)
    : events_(events), locks_(locks), installed_(installed), startStop_(startStop)
{
}

bool PackageUninstallServiceImpl::UninstallPackage(const std::string& user, const std::string& language,
                                                   const std::string& name, PKG_INSTALLATION_TYPE type,
                                                   const PackageUninstallParam& param,
                                                   OperationContext& context)
{
    // Whatever the name leads to is deleted, with or without an INFO.
    if (NamesNoPackage(name)) {
        context.SetError(kErrGeneral, "invalid package name, pkg=[%s]", name.c_str());
        return false;
    }
    gTracer->Probe("pkg.uninstall.prepare_uninstall");
    const PackageInfo info = LoadInfo(language, name);
    const auto lock = locks_.TryLockByName(name);
    // Another process may have installed, upgraded or removed it before the lock was ours.
    const bool locked = lock->IsLocked() && IsSameInstall(LoadInfo(language, name), info);
    // An install killed before the registry listed the package leaves nothing that the removal would find.
    if (locked) {
        UndoUnfinishedInstall(name);
        UndoUnfinishedInstalls();
    }
    std::optional<QUORUtils::SharedScope> scripts;
    if (const auto slice = ScriptSliceName(name); slice && locked) {
        scripts.emplace(*slice);
    }
    const UninstallRequest request{user, language, info, type, param};
    const std::string lockFailure = lock->IsLocked() ? std::string() : LockFailureCause({name});
    return Uninstall(events_, startStop_, request, context).Run(locked, lockFailure);
}

bool PackageUninstallServiceImpl::UninstallMatchedPackages(
    const std::string& user, const std::string& language, const DepPkgVector& constraints,
    PKG_INSTALLATION_TYPE type, const PackageUninstallParam& param, OperationContext& context)
{
    PackageInstalledService::PackageMap matches;
    if (!installed_.GetAllPackagesWhoMatchConstraints(constraints, language, InfoMask::kNone, matches)) {
        return false;
    }
    bool all = true;
    for (const auto& [name, info] : matches) {
        if (!UninstallPackage(user, language, name, type, param, context)) {
            PKG_LOG(LOG_ERR, "Failed to remove package %s", name.c_str());
            all = false;
        }
    }
    return all;
}

PackageInfo PackageUninstallServiceImpl::LoadInfo(const std::string& language, const std::string& name)
{
    PackageInfo info;
    if (!installed_.GetPackage(language, InfoMask::kAllButIcon, name, info)) {
        PKG_LOG(LOG_ERR, "Failed to load package info, try force delete, pkg=[%s]", name.c_str());
        if (info.displayname.empty()) {
            info.displayname = name;
        }
        if (info.version.empty()) {
            info.version = "--";
        }
    }
    // An INFO that names another package must not get that one removed.
    info.package = name;
    return info;
}

} // namespace QUORPackageCore
