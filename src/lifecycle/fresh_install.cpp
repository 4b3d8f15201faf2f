#include "lifecycle/install_run.h"

#include "lifecycle/lifecycle_support.h"
#include "lifecycle/pkgapp.h"
#include "quorpkg/events.h"
#include "quorpkg/start_stop.h"
#include "quorpkg/tool.h"
#include "quorpkg/tracer.h"
#include "util/log.h"

namespace QUORPackageCore {

using namespace QUORPackageTool;

namespace {

class FreshInstall : InstallRun {
public:
    using InstallRun::InstallRun;

    bool Run();

private:
    void Begin();
    bool CheckAffectedPackages();
    bool SetUpPackage();
    void StartIfAsked();
    void Finish(bool installed);
};

bool FreshInstall::Run()
{
    Begin();
    const bool installed = LoadWizardDefaults() && CheckAffectedPackages() && SparesMakersPackages() &&
                           TakeApplications() && StopRelatedPackages() && PreReplace() && PreInstall() &&
                           LayOutTree() && AcquireInstalledResources() && SetUpPackage() && Complete();
    Finish(installed);
    return installed;
}

void FreshInstall::Begin()
{
    SetContextBegin(context_);
    SetContextStage(context_, "prepare_install");
    services_.events.emit(kEventInstall, context_.GetData());
}

bool FreshInstall::CheckAffectedPackages()
{
    if (!request_.param.refuseIfOthersAffected) {
        return true;
    }
    const AffectedPackages affected = FindAffectedPackages();
    if (affected.Any()) {
        RecordAffectedPackages(affected);
        context_.SetError(kErrAffectsOthers,
                          "install this package will cause other packages be broken / replaced");
    }
    return !affected.Any();
}

bool FreshInstall::SetUpPackage()
{
    gTracer->Probe("pkg.install.set_app_privilege");
    if (!DenyGroupAccess("QuorvaneGuests", newInfo_)) {
        PKG_LOG(LOG_ERR, "DenyGroupAccess failed for '%s'", newInfo_.package.c_str());
    }
    return PostInstall();
}

void FreshInstall::StartIfAsked()
{
    if (!request_.param.startAfterInstall) {
        SetContextStage(context_, "installed_and_stopped");
        context_.SetData("status", "stop");
    } else if (services_.startStop.StartStopPackageByName(request_.user, request_.language, newInfo_.package,
                                                          true, kTypeInstall, {}, context_)) {
        SetContextStage(context_, "installed_and_started");
        context_.SetData("status", "running");
    } else {
        SetContextStage(context_, "installed_and_start_failed");
        RecordFailedStart();
    }
}

void FreshInstall::Finish(bool installed)
{
    gTracer->Probe("pkg.install.restart_pkg");
    if (installed) {
        StartIfAsked();
        RestartServices(newInfo_.instuninst_restart_services);
    } else {
        SetContextStage(context_, "install_failed");
        context_.SetData("status", "stop");
    }

    SettleApplications(installed);

    gTracer->Probe("pkg.install.finally");
    SetContextEnd(context_, installed);
    services_.events.emit(kEventInstall, context_.GetData());
    PMSWriteSysLog("%s %s %s %s", parseInstallTypeToStr(kTypeInstall), newInfo_.package.c_str(),
                   newInfo_.version.c_str(), OutcomeWord(installed));
}

} // namespace

bool InstallPackage(const InstallServices& services, const InstallScriptContext& request,
                    PackageExtractResult& package, QUORPackageOperation::OperationContext& context)
{
    return FreshInstall(services, request, package, context).Run();
}

} // namespace QUORPackageCore
