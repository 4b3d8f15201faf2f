/*
 * Carries one package's start or stop from reading its INFO to the final log entry. PackageAction
 * runs the phases in order, and the first that fails ends the run: load the INFO, check the needed
 * services or ask the package's script, run the systemd unit, then record the choice for the next
 * boot. The phases share the loaded INFO and the operation context, which collects the current
 * stage and the error for the caller. StartStopPackageByNameAction adds what follows either
 * outcome, such as the notice, folder repair and log, and after a start it brings back dependers
 * that had been held back.
 */
#include "runcontrol/pkgstartstop.h"

#include "core/notify.h"
#include "metadata/info_refusal.h"
#include "quorpkg/context.h"
#include "quorpkg/http_client.h"
#include "quorpkg/tool.h"
#include "quorpkg/tracer.h"
#include "quorpkg/units.h"
#include "runcontrol/unit_run.h"
#include "tool/package_paths.h"
#include "tool/pkgtool.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/system.h>
#include <quor/systemd.h>

#include <sys/stat.h>

namespace QUORPackageCore {

using namespace QUORPackageTool;
using QUORPackageOperation::OperationContext;

namespace {

constexpr mode_t kFolderMode = 0755;

bool CheckDirMode(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        PKG_LOG(LOG_ERR, "failed to stat %s [%m]", path.c_str());
        return false;
    }
    // ACCESSPERMS is 0777, so setuid, setgid and sticky bits do not count: 01755 passes, 0775 and
    // 0700 do not.
    if (const mode_t mode = status.st_mode & ACCESSPERMS; mode != kFolderMode) {
        PKG_LOG(LOG_ERR, "%s's mode(%3o) doesn't match %3o", path.c_str(), mode, kFolderMode);
        return false;
    }
    return true;
}

// A failure is logged and nothing more; folder repair does not change the outcome of the start or
// stop.
void SetDirMode(const std::string& path)
{
    if (chmod(path.c_str(), kFolderMode) != 0) {
        PKG_LOG(LOG_ERR, "chmod failed for %s (%m)", path.c_str());
    }
}

void CorrectDirMode(const std::string& path)
{
    // A folder whose mode could not be read counts as wrong too, so the chmod is tried on it as
    // well.
    if (!CheckDirMode(path)) {
        PKG_LOG(LOG_WARNING, "found dir [%s] has incorrect permission, chmod to 0755", path.c_str());
        SetDirMode(path);
    }
}

// The phases of one package's start or stop.
class PackageAction {
public:
    PackageAction(const StartStopRequest& request, OperationContext& context)
        : request_(request), context_(context)
    {
    }

    const PackageInfo& Info() const { return info_; }

    // LoadInfo has to come first, since the later phases read info_. A start is checked against
    // system services, a stop against the package's own script, and the unit is not touched unless
    // that check passes.
    bool Run()
    {
        if (!LoadInfo()) {
            return false;
        }
        Announce();
        return (request_.start ? CheckRequiredServices() : RunPreStopCheck()) && RunUnit();
    }

    void NotifyFailure() const
    {
        gTracer->Probe("pkg.startstop.background_notification");
        const std::string reason = GetScriptMessage(context_).asString();
        // The reason is taken from the context, where the failed phase left it; with no message
        // there, no notice is sent.
        if (!reason.empty()) {
            NotifyDesktop(kAdministrators, request_.start ? "PkgMgr_StartPkgFail" : "PkgMgr_StopPkgFail",
                          {{"%PKG_NAME%", util::EscapeMarkup(info_.displayname)},
                           {"%FAILED_REASON%", util::EscapeMarkup(reason)}},
                          NoticeMarkup::Allowed);
        }
    }

    // A package's user must be able to reach its files.
    void CorrectFolders() const
    {
        gTracer->Probe("pkg.startstop.correct_folder");
        std::string volume;
        if (!PMSGetPackageVol(request_.package, volume)) {
            PKG_LOG(LOG_ERR, "failed to get pkg volume for %s", request_.package.c_str());
            return;
        }
        // The volume's top folder is corrected for packages of the system type alone; the
        // @appstore folder under it is handled for all types.
        if (info_.install_type == "system") {
            CorrectDirMode(volume);
        }
        const std::string appStore = volume + "/@appstore";
        if (QUORACLIsSupport(appStore)) {
            PKG_LOG(LOG_WARNING, "found dir [%s] is in ACL mode, changing it to Linux mode",
                    appStore.c_str());
            SetDirMode(appStore);
        }
        // Runs after the ACL case as well, so a mode that still differs is logged and set once
        // more. A volume of /volume1 gives /volume1/@appstore.
        CorrectDirMode(appStore);
    }

    void LogOutcome(bool succeeded) const
    {
        gTracer->Probe("pkg.startstop.finally");
        PMSWriteSysLog("%s %s: %s version %s %s, result %d", parseInstallTypeToStr(request_.type),
                       info_.package.c_str(), request_.Verb(), info_.version.c_str(),
                       succeeded ? "successfully" : "failed", getResult());
    }

private:
    bool LoadInfo()
    {
        gTracer->Probe("pkg.startstop.load_info");
        SetContextStage(context_, request_.start ? "prepare_start" : "prepare_stop");
        // The name is tested before a path is made of it, so a name with path parts in it never
        // reaches the loader.
        if (!util::IsPlainName(request_.package) ||
            !PMSLoadPKGInfoFile(PackagePaths::Installed(request_.package).Dir(), info_,
                                request_.language.c_str(), InfoMask::kAllButIcon)) {
            PKG_LOG(LOG_ERR, "Failed to load package info, pkg=[%s]", request_.package.c_str());
            context_.SetError(kErrBroken, "Failed to load package info");
            context_.SetErrorData("cause", InfoFailure());
            return false;
        }
        return true;
    }

    // The reader keeps why it refused the INFO; an INFO that is not there it only reports as missing.
    std::string InfoFailure() const
    {
        // For such a name the loader was not called, so its last refusal would say nothing about
        // this request.
        if (!util::IsPlainName(request_.package)) {
            return util::Format("pkg=[%s] is no name that a package can have.", request_.package.c_str());
        }
        const std::string path = PackagePaths::Installed(request_.package).Info();
        return util::Format("path=[%s] %s: install the package's archive again to repair it.", path.c_str(),
                            LastInfoRefusal().empty() ? "is missing or cannot be read"
                                                      : LastInfoRefusal().c_str());
    }

    void Announce()
    {
        SetContextStage(context_, request_.Verb());
        PMSWriteSysLog("%s %s: begin to %s version %s", parseInstallTypeToStr(request_.type),
                       info_.package.c_str(), request_.Verb(), info_.version.c_str());
    }

    bool CheckRequiredServices()
    {
        const std::set<std::string>& services = info_.extra->start_dep_service_set;
        if (services.empty()) {
            return true;
        }
        gTracer->Probe("pkg.startstop.check_dep_services");
        // Starts as a JSON null, which counts as empty, and turns into an object with the first
        // state added. One stopped service gives {"nginx.service":"inactive"}, which goes to the
        // log and, as serviceNoStarted, to the caller. Nothing here tries to start the service.
        Json::Value states;
        for (const auto& [unit, state] : PackageManager::GetUnstartedSystemServiceStates(services)) {
            states[unit] = state;
        }
        if (states.empty()) {
            return true;
        }
        PMSWriteSysLog("Fail to start [%s], services are not active: [%s]", info_.package.c_str(),
                       util::ToCompactJson(states).c_str());
        context_.SetError(kErrServicesNotReady, "Failed to contact dependee system services");
        context_.SetErrorData("serviceNoStarted", states);
        return false;
    }

    // Lets the package refuse its own stop. The script is asked only if the INFO sets
    // precheckstartstop; otherwise the stop goes ahead.
    bool RunPreStopCheck()
    {
        if (!info_.extra->precheckstartstop) {
            return true;
        }
        gTracer->Probe("pkg.startstop.prestartstop.script");
        const auto exitCode = Service::RunControlScript(info_, "prestop", request_.type, request_.language,
                                                        request_.user, context_);
        // No value means the script never ran because its account could not be set; a value is its
        // exit code. The two get different error codes, since the first is a fault in the set-up
        // and the second an answer from the package.
        if (!exitCode) {
            context_.SetError(kErrPrivilege, "Failed to set script privilege, script=[pres]");
            context_.SetErrorData("cause", util::Format("scripts/%s could not be given the account that "
                                                        "conf/privilege names: the system log tells why.",
                                                        kControlScriptName));
        } else if (*exitCode != 0) {
            context_.SetError(kErrPrecheck, "Failed to pass precheck");
            context_.SetErrorData("cause",
                                  ScriptFailure(std::string(kControlScriptName) + " prestop",
                                                PackagePaths::Installed(info_.package).ControlScript(),
                                                *exitCode, info_.package));
        }
        // An empty optional does not equal 0, so this is false both for a script that did not run
        // and for one that refused.
        return exitCode == 0;
    }

    bool RunUnit()
    {
        // The boot setting changes only after the unit has done its work, so a failed start does
        // not enable the package. If just the setting fails, the action reports failure although
        // the unit has already started or stopped.
        if (!RunPackageUnit(request_, context_) || !RememberForNextBoot()) {
            PKG_LOG_CORE_TIGHT(LOG_ERR, "Failed to %s %s", request_.Verb(), request_.package.c_str());
            return false;
        }
        SetContextStage(context_, request_.start ? "started" : "stopped");
        return true;
    }

    // What the system does by itself, such as pausing a package, is not the user's choice.
    bool RememberForNextBoot() const
    {
        // A package the system stops with this type stays enabled and so comes up again at the
        // next boot.
        if (request_.type == kTypeNone) {
            return true;
        }
        const std::string unit = GetPackageUnitName(request_.package);
        gTracer->Probe(request_.start ? "pkg.startstop.enable.unit" : "pkg.startstop.disable.unit");
        return request_.start ? QUORSystemdEnable(unit) : QUORSystemdDisable(unit);
    }

    // Held by reference, so the request and the context must outlive the action.
    const StartStopRequest& request_;
    OperationContext& context_;
    PackageInfo info_;
};

} // namespace

// Folder repair and the log entry follow success and failure alike, while the notice goes out only
// on a failure for which the caller asked for one.
bool PackageStartStopServiceImpl::StartStopPackageByNameAction(const StartStopRequest& request,
                                                               MSG_TYPE messageType, Context& context)
{
    PackageAction action(request, context);
    const bool succeeded = action.Run();
    if (!succeeded && messageType == kMsgNotify) {
        action.NotifyFailure();
    }
    action.CorrectFolders();

    // Needs the INFO that a successful run has loaded. Trouble with the dependers is logged and
    // leaves the result alone, because the package that was asked for is running.
    if (succeeded && request.start) {
        gTracer->Probe("pkg.startstop.start_stop_by_dep");
        if (!StartPackagesStoppedByDependency(request.user, request.language, action.Info(), context)) {
            PKG_LOG(LOG_ERR, "Failed to restart stopped by dep packages, mainpkg=[%s]",
                    request.package.c_str());
        }
    }
    action.LogOutcome(succeeded);
    return succeeded;
}

} // namespace QUORPackageCore
