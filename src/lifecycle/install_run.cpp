/*
 * Carries a package from its extracted archive to an installed tree, in phases that a fresh
 * install and an upgrade share: checks, stopping and removing conflicting packages, resources and
 * scripts before the move, the move itself, then resources, scripts and completion. A phase that
 * fails puts its error into the shared context_ and returns false. One object holds what later
 * phases need: the unit folder's state from construction, the workers' response that feeds the
 * preinst and postinst scripts, and whether the resources after the move were acquired.
 * AcquireInstalledResources therefore has to run before PostInstall and Complete. Work on other
 * packages is recorded in othersContext_, and its description and cause are copied over on
 * failure.
 */
#include "lifecycle/install_run.h"

#include "lifecycle/lifecycle_support.h"
#include "lifecycle/package_tree.h"
#include "lifecycle/pkgapp.h"
#include "quorpkg/events.h"
#include "quorpkg/info_mask.h"
#include "quorpkg/info_service.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/package_utils.h"
#include "quorpkg/plugin_hooks.h"
#include "quorpkg/privilege.h"
#include "quorpkg/resource.h"
#include "quorpkg/start_stop.h"
#include "quorpkg/tool.h"
#include "quorpkg/tracer.h"
#include "quorpkg/uninstall.h"
#include "quorpkg/wizard.h"
#include "resource/resource_support.h"
#include "runcontrol/operation_script.h"
#include "runcontrol/unit_job.h"
#include "tool/package_origin.h"
#include "tool/package_paths.h"
#include "tool/pkgtool.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/process_runner.h>
#include <quor/systemd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace QUORPackageCore {

using namespace QUORPackageTool;
using QUORPackageOperation::OperationContext;

// The run keeps references to the services, request, package and context, so they must outlive it.
// The unit folder is looked at here, before a worker or script can add a unit;
// AcquireInstalledResources compares against this state. Without reloadServiceManager the
// comparison is not made, so an empty state will do.
InstallRun::InstallRun(const InstallServices& services, const InstallScriptContext& request,
                       PackageExtractResult& package, OperationContext& context)
    : services_(services), request_(request), newInfo_(package.archiveInfo), oldInfo_(package.installedInfo),
      signedByMaker_(package.signedByMaker), context_(context),
      unitsBefore_(request.param.reloadServiceManager ? Service::UnitFolderNow() : Service::UnitFolderState())
{
}

bool InstallRun::LoadWizardDefaults()
{
    // This refers to the request's own data, so the defaults filled in below reach the scripts and
    // the resource workers as if the user had given them.
    Json::Value& answers = request_.param.installData;
    // A single given answer is enough to skip the wizard: defaults are not merged into a partial
    // set.
    if (!answers.empty()) {
        return true;
    }
    // Both loaders share one signature, so a member pointer picks the upgrade or install wizard
    // and the call below is written once.
    const auto load = IsUpgrade() ? &PackageInfoService::LoadUpgradeWizardByPath
                                  : &PackageInfoService::LoadInstallWizardByPath;
    if (!(services_.info.*load)(request_.user, request_.language, request_.extractDir, request_.archive,
                                newInfo_)) {
        context_.SetError(FailureCode(), "failed to load %s wizard for preparing default wizard value",
                          parseInstallTypeToStr(request_.type));
        context_.SetErrorData("cause", WizardFailure());
        return false;
    }
    // An empty array passes the check above too. A JSON null can still become an object when named
    // members are set, while an array cannot, so [] is turned into null first.
    if (answers.isArray()) {
        answers = Json::nullValue;
    }
    getUIDefaultValues(newInfo_.wizard, answers);
    return true;
}

// The wizard's reader tells no more than that none of its files gave one, so they are all named.
std::string InstallRun::WizardFailure() const
{
    const std::string file =
        std::string("WIZARD_UIFILES/") + (IsUpgrade() ? "upgrade_uifile" : "install_uifile");
    std::vector<std::string> present;
    // For an install with language "enu" the names are install_uifile_enu.sh, install_uifile.sh,
    // install_uifile_enu and install_uifile, below WIZARD_UIFILES. Those that exist are named in
    // the cause.
    for (const std::string& name :
         {file + '_' + request_.language + ".sh", file + ".sh", file + '_' + request_.language, file}) {
        if (util::IsPresent(request_.extractDir + '/' + name)) {
            present.push_back(name);
        }
    }
    if (present.empty()) {
        return "WIZARD_UIFILES: the wizard's folder could not be read: the system log tells why.";
    }
    return util::Format("%s: gave no JSON array of the wizard's pages, or its script failed or could not run "
                        "as its account: fix the archive's wizard; the system log tells which and why.",
                        util::Join(present, ", ").c_str());
}

// An archive signed by the maker passes at once. For others both constraint lists are matched
// against the installed packages, and one match without the stranger's mark is enough to refuse.
bool InstallRun::SparesMakersPackages()
{
    if (signedByMaker_) {
        return true;
    }
    // A package that no mark shows to be a stranger's may hold the maker's data, which its removal deletes.
    const auto makersAmong = [this](const DepPkgVector& constraints) {
        std::vector<PackageInfo> matches;
        PackageManager::areDepPkgsInstalled(constraints, matches, request_.language.c_str());
        std::vector<std::string> names;
        for (const PackageInfo& match : matches) {
            // The mark is the one that LayOutTree writes before the tree is moved. A package
            // without it counts as the maker's, so a missing mark leads to a refusal and not to a
            // removal.
            if (!IsStrangersPackage(match.package)) {
                names.push_back(match.displayname);
            }
        }
        return names;
    };
    const AffectedPackages makers{makersAmong(newInfo_.extra->install_break_packages),
                                  makersAmong(newInfo_.extra->install_replace_packages)};
    if (!makers.Any()) {
        return true;
    }
    PKG_LOG(LOG_ERR,
            "Failed to pass privilege check, non-quorvane package should not break or replace "
            "quorvane package, pkg=[%s]",
            newInfo_.package.c_str());
    // The two lists go into the context before the error is set, so the caller can name the
    // packages concerned. With one broken package and none replaced, brokenPkgs holds its name and
    // replacedPkgs is an empty string.
    RecordAffectedPackages(makers);
    context_.SetError(kErrInvalidPrivilege,
                      "non-quorvane-signed package should not break or replace quorvane-signed package");
    return false;
}

bool InstallRun::TakeApplications()
{
    // The result holds the name of the refused application, or nothing when the claim succeeded.
    // An upgrade also hands over the installed version's INFO; a fresh install has none to give.
    const auto refused = ClaimApplications(newInfo_, IsUpgrade() ? &oldInfo_ : nullptr);
    if (!refused) {
        return true;
    }
    PKG_LOG(LOG_ERR, "Refused qvxappname [%s] of %s, the application is not the package's", refused->c_str(),
            newInfo_.package.c_str());
    context_.SetError(
        kErrConflict,
        "INFO key qvxappname names the application %s, which has rules of the system's, the "
        "administrator's or another package's; give the package's applications names of their own",
        refused->c_str());
    return false;
}

// Suppose an upgrade goes from applications "a b" to "b c". When done, the candidates are b, c and
// a, the installed INFO keeps b and c, and a is released. When it fails with the old version still
// installed, the candidates are b and c, the INFO keeps b, and c is released.
void InstallRun::SettleApplications(bool done)
{
    // What the version that stays installed names is its own; what the other version named is left to none.
    std::vector<std::string> left = util::Tokenize(newInfo_.qvxappname, " ");
    // After a failed upgrade the names that only the old version had are not candidates, so they
    // stay claimed even if the installed INFO cannot be read.
    if (IsUpgrade() && done) {
        std::ranges::copy(util::Tokenize(oldInfo_.qvxappname, " "), std::back_inserter(left));
    }
    PackageInfo installed;
    // The INFO is read from disk because it shows which version really stayed. If it cannot be
    // loaded, as after a fresh install that failed before its tree was laid out, no candidate is
    // struck off.
    if (PMSLoadPKGInfoFile(PackagePaths::Installed(newInfo_.package).Dir(), installed, nullptr,
                           InfoMask::kQvxApps)) {
        std::erase_if(left, [kept = util::Tokenize(installed.qvxappname, " ")](const std::string& app) {
            return std::ranges::count(kept, app) > 0;
        });
    }
    // The candidates are narrowed to those that the package holds before they are released, so a
    // name that was refused to it is not taken from its owner.
    ReleaseApplications(newInfo_.package, HeldApplications(newInfo_.package, left));
}

// The answer describes the moment of the call: once PreReplace has uninstalled the replaced
// packages, they no longer match.
InstallRun::AffectedPackages InstallRun::FindAffectedPackages() const
{
    const char* language = request_.language.c_str();
    AffectedPackages affected;
    PackageManager::areDepPkgsInstalled(newInfo_.extra->install_break_packages, affected.broken, language);
    PackageManager::areDepPkgsInstalled(newInfo_.extra->install_replace_packages, affected.replaced,
                                        language);
    return affected;
}

void InstallRun::RecordAffectedPackages(const AffectedPackages& affected)
{
    context_.SetErrorData("brokenPkgs", util::Join(affected.broken, ", "));
    context_.SetErrorData("replacedPkgs", util::Join(affected.replaced, ", "));
}

// The packages to be broken are stopped first, and if that fails those to be replaced are left
// running. Packages stopped before the failure are not started again here.
bool InstallRun::StopRelatedPackages()
{
    gTracer->Probe("pkg.install.stop_related_pkgs");
    // As a system trigger, the stop leaves a broken package enabled.
    return StopMatched(newInfo_.extra->install_break_packages, kTypeNone, "to-be-broken") &&
           StopMatched(newInfo_.extra->install_replace_packages, kTypeStop,
                       IsUpgrade() ? "to-be-replace" : "to-be-replaced");
}

bool InstallRun::PreReplace()
{
    // With the deprecated mechanism neither replace script runs, and the replaced packages stay
    // installed until Complete removes them.
    if (newInfo_.extra->use_deprecated_replace_mechanism) {
        return true;
    }
    SetContextStage(context_, "prereplace");
    // The script runs while the replaced packages are still installed, so it can still reach what
    // their removal would take away. If it fails, none of them is uninstalled.
    if (!RunScript("prereplace")) {
        return false;
    }
    gTracer->Probe("pkg.install.prereplace.uninstall");
    const bool uninstalled = UninstallReplacedPackages();
    if (!uninstalled && IsUpgrade()) {
        PKG_LOG(LOG_ERR, "Failed to uninstall replace package for %s", newInfo_.package.c_str());
    }
    return uninstalled;
}

// The order matters: the old version's resource record is restored into the extraction, the
// workers acquire resources from there, and the preinst script then gets the workers' response in
// its environment.
bool InstallRun::PreInstall()
{
    const std::string& name = newInfo_.package;
    SetContextStage(context_, "preinstall");
    gTracer->Probe("pkg.install.preinst.worker");
    if (IsUpgrade() && !Resource::RestoreResourceFile(name, request_.extractDir)) {
        // A record that cannot be parsed fails it too, with no errno.
        context_.SetError(kErrGeneral, "failed to restore resource file");
        context_.SetErrorData("cause",
                              util::Format("path=[%s/conf] The record of what the installed version "
                                           "acquired could not be carried over: the system log tells "
                                           "why; then upgrade again.",
                                           request_.extractDir.c_str()));
        return false;
    }
    // The new version has no installed tree yet, so the workers are pointed at the extracted
    // archive.
    if (!AcquireResources(QUOR::PkgUtils::TIMING_PREINST, request_.extractDir)) {
        if (IsUpgrade()) {
            PKG_LOG_CORE(LOG_ERR, "Failed to acquire resource before install, pkg=[%s]", name.c_str());
        } else {
            PKG_LOG_CORE(LOG_ERR, "Failed to acquire resource before install %s", name.c_str());
        }
        context_.SetError(FailureCode(), "failed to run preinst worker");
        context_.SetErrorData("worker_msg", workerResp_.GetErrJsonArray());
        return false;
    }

    if (!RunScript("preinst")) {
        return false;
    }
    gTracer->Probe("pkg.install.preinst.sdkplugin");
    // A plugin's failure is logged and does not stop the install; the same holds for the plugin
    // call in LayOutTree.
    if (!prePackageInstallPlugin(name, newInfo_.version)) {
        PKG_LOG(LOG_ERR, "Failed to execute sdk plugin, action=[package_install] type=[pre]");
    }
    return true;
}

bool InstallRun::LayOutTree()
{
    SetContextStage(context_, "install");
    // Workers and later installs tell a stranger's package by this mark, so it comes with the tree.
    if (!signedByMaker_ && !MarkAsStrangers(request_.extractDir)) {
        // The errno is copied at once, since recording the error may make calls that change it
        // before strerror is reached.
        const int error = errno;
        context_.SetError(kErrGeneral, "failed to install package");
        context_.SetErrorData("cause", util::Format("path=[%s] err=[%s] The mark of a package that the maker "
                                                    "did not sign could not be written: check that volume, "
                                                    "then install again.",
                                                    request_.extractDir.c_str(), std::strerror(error)));
        return false;
    }
    // This moves the payload into place. From here on the phases refer to the installed tree, as
    // the scripts whose names start with "post" do.
    if (!PrepareFhs(request_.type, newInfo_, request_.extractDir, request_.volume, context_)) {
        PKG_LOG(LOG_ERR, "Failed to register package, pkg=[%s]", newInfo_.package.c_str());
        context_.SetError(kErrGeneral, "failed to install package");
        // The commands that move the payload say no more than their status: an extraction that is gone went
        // with its volume.
        if (context_.GetData()["error"]["cause"].empty() && !util::IsPresent(request_.extractDir)) {
            context_.SetErrorData("cause",
                                  util::Format("path=[%s] err=[%s] The volume %s that the archive was "
                                               "extracted to was unmounted or replaced meanwhile.",
                                               request_.extractDir.c_str(), std::strerror(ENOENT),
                                               request_.volume.c_str()));
        }
        return false;
    }
    // The event is sent once the package is registered and before its postinst script runs, so a
    // listener may hear of a package whose install fails later.
    services_.events.emit(kEventRegistered, context_.GetData());

    SetContextStage(context_, "postinstall");
    gTracer->Probe("pkg.install.setup_app");
    SetupApp(newInfo_);
    gTracer->Probe("pkg.install.postinst.sdkplugin");
    if (!postPackageInstallPlugin(newInfo_.package, newInfo_.version)) {
        PKG_LOG(LOG_ERR, "Failed to execute sdk plugin, action=[package_install] type=[post]");
    }
    return true;
}

// A failed worker fails the operation only in Complete, so that the scripts still put the package's data
// back.
bool InstallRun::AcquireInstalledResources()
{
    gTracer->Probe("pkg.install.postinst.worker");
    // The empty folder stands in contrast to the preinst call: the tree is now installed, so no
    // extraction is named. The response replaces what the scripts see from the workers and is used
    // by the postinst script.
    installedResourcesAcquired_ = AcquireResources(QUOR::PkgUtils::TIMING_POSTINST, "");

    // A reload costs more than the rest of a small install, and only what systemd has loaded needs one.
    if (request_.param.reloadServiceManager && Service::MustReloadSince(unitsBefore_)) {
        gTracer->Probe("pkg.install.postinst.daemon_reload");
        if (!QUORSystemdDaemonReload()) {
            const std::string cause = Service::DaemonReloadFailure();
            PKG_LOG(LOG_ERR, "QUORSystemdDaemonReload failed, %s", cause.c_str());
            context_.SetError(kErrGeneral, "failed to do daemon-reload");
            context_.SetErrorData("cause", cause);
            // A failed reload ends the phase at once and takes precedence: the workers' own
            // messages are then not recorded.
            return false;
        }
    }
    if (!installedResourcesAcquired_) {
        PKG_LOG_CORE(LOG_ERR, "Failed to acquire resource after install %s", newInfo_.package.c_str());
        // Just the workers' messages are stored here. The error code follows in Complete, which
        // finds installedResourcesAcquired_ false.
        context_.SetErrorData("worker_msg", workerResp_.GetErrJsonArray());
    }
    return true;
}

bool InstallRun::PostInstall()
{
    if (!RunScript("postinst")) {
        return false;
    }
    // The postreplace script is the counterpart of prereplace, which PreReplace skipped under the
    // same condition.
    if (newInfo_.extra->use_deprecated_replace_mechanism) {
        return true;
    }
    SetContextStage(context_, "postreplace");
    return RunScript("postreplace");
}

// The steps run from what can still fail to what cannot be taken back. Each early return leaves
// the installing mark in place, so the package keeps counting as broken.
bool InstallRun::Complete()
{
    if (!installedResourcesAcquired_) {
        context_.SetError(FailureCode(), "failed to acquire postinst worker");
        return false;
    }
    if (newInfo_.extra->use_deprecated_replace_mechanism) {
        gTracer->Probe("pkg.install.deprecated_replace.uninstall");
        // PreReplace uninstalls the replaced packages unless the deprecated mechanism is in use,
        // and this does so only when it is, so one run does not do it twice.
        if (!UninstallReplacedPackages()) {
            return false;
        }
    }
    // The mark would list the package broken, so the install is not whole while it stays.
    if (const std::string marker = PackagePaths::Installed(newInfo_.package).InstallingMarker();
        unlink(marker.c_str()) != 0 && errno != ENOENT) {
        // A mark that is already gone (ENOENT) counts as success; for other errors the errno is
        // kept for the cause below.
        const int error = errno;
        PKG_LOG(LOG_ERR, "Failed to remove the mark of the install, path=[%s] (%m)", marker.c_str());
        context_.SetError(kErrGeneral, "failed to install package");
        context_.SetErrorData("cause",
                              util::Format("path=[%s] err=[%s] The registry could not be marked whole: "
                                           "make it writable, then install the archive again.",
                                           marker.c_str(), std::strerror(error)));
        return false;
    }
    // The backup is dropped last, since a failure above returns first and leaves it in place.
    if (IsUpgrade()) {
        Resource::DropResourceBackup(newInfo_.package);
    }
    return true;
}

// Wraps RunInstallScript for the phases: it turns a failed script into the error code of an
// install or upgrade and stores the cause.
bool InstallRun::RunScript(const std::string& script)
{
    gTracer->Probe("pkg.install." + script + ".script");
    if (std::string cause; !RunInstallScript(script, cause)) {
        context_.SetError(FailureCode(), "failed to run %s script", script.c_str());
        context_.SetErrorData("cause", cause);
        return false;
    }
    return true;
}

void InstallRun::RecordFailedStart()
{
    // The status check may itself put a precise error into the context. The general one below is
    // used when it did not.
    QUOR_PACKAGE::PackageUtils::GetStatusWithoutIntentAndScript(newInfo_, context_);
    if (IsFreeOfError()) {
        context_.SetError(kErrStartFailed, "failed to start package");
        const std::string unit = GetPackageUnitName(newInfo_.package);
        context_.SetErrorData(
            "cause", util::Format("unit=[%s] does not run after its start: 'systemctl status "
                                  "%s', the journal and %s say why.",
                                  unit.c_str(), unit.c_str(), PackageLogPath(newInfo_.package).c_str()));
    }
}

void InstallRun::RestartServices(std::uint32_t mask)
{
    if (mask != 0) {
        gTracer->Probe("pkg.install.restart_service");
        // The restart is attempted even after a failed install, but its own failure is reported
        // only if the context is free of an error, so the first error is not overwritten.
        RestartSystemServices(mask, IsFreeOfError(), context_);
    }
}

PKG_ERRCODE InstallRun::FailureCode() const
{
    return IsUpgrade() ? kErrUpgradeFailed : kErrInstallFailed;
}

// HasError alone would not do: a context reports failure for as long as its operation runs.
bool InstallRun::IsFreeOfError() const
{
    // A context that reports an error while its code is still kErrNone is therefore free of error
    // here.
    return !context_.HasError() || context_.GetErrorCode() == kErrNone;
}

bool InstallRun::StopMatched(DepPkgVector constraints, PKG_INSTALLATION_TYPE type, const char* what)
{
    // The stop writes to othersContext_, so the details of the other packages do not mix with this
    // package's result. On failure the description goes into the message and the cause is handed
    // on separately.
    if (!services_.startStop.StopMatchedPackages(request_.user, request_.language, constraints, type, {},
                                                 othersContext_)) {
        PKG_LOG(LOG_ERR, "Failed to stop %s packages", what);
        context_.SetError(kErrInstallFailed, "failed to stop %s packages: %s", what,
                          othersContext_.GetErrorDescription().c_str());
        HandOnOthersCause(constraints);
        return false;
    }
    return true;
}

bool InstallRun::UninstallReplacedPackages()
{
    if (!services_.uninstall.UninstallMatchedPackages(request_.user, request_.language,
                                                      newInfo_.extra->install_replace_packages,
                                                      kTypeUninstall, {}, othersContext_)) {
        context_.SetError(FailureCode(), "failed to uninstall replaced packages: %s",
                          othersContext_.GetErrorDescription().c_str());
        HandOnOthersCause(newInfo_.extra->install_replace_packages);
        return false;
    }
    return true;
}

// The stop or removal of the other packages tells why it failed in their own context.
void InstallRun::HandOnOthersCause(const DepPkgVector& constraints)
{
    // A cause given by the other packages' operation is passed on unchanged. Otherwise the names
    // in the constraints are listed, as in pkg=[A,B], whether or not each of them is installed.
    if (const std::string cause = util::StringMember(othersContext_.GetError(), "cause"); !cause.empty()) {
        context_.SetErrorData("cause", cause);
        return;
    }
    std::vector<std::string> names;
    for (const PackageBasicInfo& constraint : constraints) {
        names.push_back(constraint.name);
    }
    context_.SetErrorData("cause", util::Format("pkg=[%s] Their operation failed without naming why: the "
                                                "system log and their packages' logs tell, and once it is "
                                                "mended install again.",
                                                util::Join(names, ",").c_str()));
}

// Each call fills the same workerResp_, which the error reports and the scripts' environment read
// afterwards, so it holds the latest timing's response.
bool InstallRun::AcquireResources(QUOR::PkgUtils::TIMING timing, const std::string& dir)
{
    return Resource::Acquire(timing, newInfo_, request_.type, workerResp_,
                             ResourceVariables(request_.param.installData), dir);
}

bool InstallRun::RunInstallScript(const std::string& script, std::string& cause)
{
    const std::string& name = newInfo_.package;
    // The name decides where the script is taken from: "preinst" and "prereplace" come from the
    // extracted archive, "postinst" and "postreplace" from the installed tree.
    const bool treeExists = script.starts_with("post");
    const PackagePaths archive = PackagePaths::At(request_.extractDir);
    const std::string path = (treeExists ? PackagePaths::Installed(name) : archive).Script(script);
    // A script that is missing or not executable counts as success, as packages need not bring
    // every script.
    if (!PMSCheckIsExec(path)) {
        return true;
    }

    QUORUtils::ProcessRunner runner = util::Runner(path, {script});
    runner.addEnv("QUORPKG_PKGINST_TEMP_DIR", archive.Payload());
    if (IsUpgrade()) {
        runner.addEnv("QUORPKG_OLD_PKGVER", oldInfo_.version);
    }
    // The script's environment names this file, and what the script leaves there is read after it
    // ends and added to the context.
    const std::string messageFile = ScriptMessagePath(name);
    // The script runs as the account that the archive names, which may not be the installed one's.
    const std::string tree = treeExists ? "" : archive.Dir();
    PrepareScriptEnvFrom(tree, newInfo_, runner, request_.language.c_str(), &messageFile, request_.type,
                         &request_.param.installData, request_.volume.c_str(), request_.archive.c_str(),
                         request_.user.c_str());
    // These two scripts directly follow an acquisition. If the variables cannot be passed on, the
    // script still runs without them.
    if ((script == "preinst" || script == "postinst") && !workerResp_.DumpEnv(runner)) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Failed to dump worker environments.");
    }
    // The script must not run under a wrong account, so a failure here ends the call before
    // anything is started.
    if (!Privilege::SetIdentityWithMigration(runner, newInfo_, oldInfo_, script, tree)) {
        PKG_LOG_CORE(LOG_ERR, "Failed to set identity for %s", name.c_str());
        cause = util::Format("scripts/%s could not be given the account that conf/privilege names: the "
                             "system log tells why.",
                             script.c_str());
        return false;
    }

    // During an upgrade these two scripts run before the new version is in place, so their run is
    // attributed to the installed version's INFO.
    const bool loggedAsOld = IsUpgrade() && (script == "preupgrade" || script == "prereplace");
    const int status = RunOperationScript(loggedAsOld ? oldInfo_ : newInfo_, request_.type, runner);
    // Status, message and output are recorded for a successful script as well, so its message can
    // reach the user.
    AppendContextScript(context_, script, status, PMSReadPackageLog(messageFile));
    NoteScriptOutput(context_, name, path);
    if (status != 0) {
        PKG_LOG(LOG_ERR, "Failed to run %s script for %s, %d", script.c_str(), name.c_str(), status);
        cause = ScriptFailure(script, path, status, name);
    }
    return status == 0;
}

} // namespace QUORPackageCore
