#include "lifecycle/install_run.h"

#include "core/upgrade_record.h"
#include "lifecycle/lifecycle_support.h"
#include "lifecycle/third_party_rules.h"
#include "quorpkg/events.h"
#include "quorpkg/files.h"
#include "quorpkg/installed.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/package_utils.h"
#include "quorpkg/privilege.h"
#include "quorpkg/start_stop.h"
#include "quorpkg/tool.h"
#include "quorpkg/tracer.h"
#include "quorpkg/uninstall.h"
#include "tool/language.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/file.h>
#include <quor/fileop.h>
#include <quor/system.h>
#include <quor/systemd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace QUORPackageCore {

using namespace QUORPackageTool;
using QUOR_PACKAGE::PackageUtils;

namespace {

// Takes the packages that match a constraint, and all that depend on them, out of `names`.
void ExcludeMatchedPackages(PackageInstalledService& installed, const DepPkgVector& constraints,
                            std::vector<std::string>& names)
{
    constexpr int kAllLevels = 999;
    PackageInstalledService::PackageMap matches;
    if (constraints.empty() || !installed.GetAllPackagesWhoMatchConstraints(constraints, kDefaultLanguage,
                                                                            InfoMask::kNone, matches)) {
        return;
    }
    for (const auto& match : matches) {
        PackageInstalledService::PackageMap dependers;
        if (installed.GetDependersByNameAndLevel(match.first, kAllLevels, kDefaultLanguage, InfoMask::kNone,
                                                 dependers)) {
            std::erase_if(names, [&](const std::string& name) {
                return name == match.first || dependers.contains(name);
            });
        }
    }
}

// The parent of the upgrade folders lies where everyone may write, and its owner could swap the folder that
// root fills and later removes. One that another account has made goes with all that it holds.
bool ClaimUpgradeFolderParent(const std::string& parent)
{
    if (QUORFSMkdirP(util::DirName(parent), 0, 0, 0755) < 0 || !util::ReclaimOwnFolder(parent, 0755)) {
        PKG_LOG(LOG_ERR, "Failed to claim %s (%m)", parent.c_str());
        return false;
    }
    return true;
}

// Until the new tree is in place, the registry keeps the old version's INFO, settings, record of resources
// and links, marked as installing: the package stays listed, a repeat repairs it on the volume of its data
// and releases what the record names, and an automatic upgrade still knows it. Its scripts go, since nothing
// of the old version is left for them to run.
struct KeptRegistry {
    struct File {
        std::string path;
        std::string content;
        mode_t mode;
    };
    std::vector<File> files;
    std::vector<std::pair<std::string, std::string>> links;
};

std::optional<KeptRegistry> KeepRegistry(const PackagePaths& tree)
{
    KeptRegistry kept;
    // A registry that an earlier version left to the package's account could lead the settings elsewhere.
    const bool ownConf = util::IsOwnFolder(tree.Conf());
    for (const std::string& path : {tree.Info(), tree.Privilege(), tree.Resource(), tree.ResourceOwn()}) {
        if (path != tree.Info() && !ownConf) {
            continue;
        }
        const util::UniqueFd file = util::OpenRegularFile(path);
        struct stat status {};
        std::optional<std::string> content;
        if (file && fstat(file.Get(), &status) == 0 &&
            (content = util::ReadAll(file.Get(), kPackageFileLimit))) {
            kept.files.push_back({path, std::move(*content), status.st_mode & 0777});
        } else if (path == tree.Info()) {
            return std::nullopt;
        }
    }
    for (const std::string& link : {tree.Target(), tree.Etc(), tree.Var(), tree.Tmp(), tree.Home()}) {
        if (std::optional<std::string> folder = util::ReadLink(link)) {
            kept.links.emplace_back(link, std::move(*folder));
        }
    }
    return kept;
}

void PutBack(const KeptRegistry& kept, const PackagePaths& tree)
{
    if (!util::IsOwnFolder(tree.Dir()) || util::IsPresent(tree.Info())) {
        return;
    }
    // Each failure is logged as it happens, for the calls after it may change errno; the rest still goes
    // back.
    const auto check = [](bool done, const std::string& path) {
        if (!done) {
            PKG_LOG(LOG_ERR, "Failed to keep the old version in the registry, path=[%s] (%m)", path.c_str());
        }
    };
    check(static_cast<bool>(util::MakeFileAnew(tree.InstallingMarker(), 0644)), tree.InstallingMarker());
    check(util::IsOwnFolder(tree.Conf()) || util::MakeOwnFolder(tree.Conf(), 0755), tree.Conf());
    for (const KeptRegistry::File& file : kept.files) {
        check(util::SaveFile(file.path, file.content, file.mode), file.path);
    }
    for (const auto& [link, folder] : kept.links) {
        check(symlink(folder.c_str(), link.c_str()) == 0, link);
    }
}

class Upgrade : InstallRun {
public:
    using InstallRun::InstallRun;

    bool Run();

private:
    void Begin();
    bool ReadRunningState();
    bool ReadUnitState();
    bool FindRelatedPackages();
    bool CheckAffectedPackages();
    bool AddEarlierRelated();
    bool StopOldVersion();
    bool PreUpgrade();
    bool UninstallOldVersion();
    bool PostUpgrade();
    void Finish(bool upgraded);

    bool CreateUpgradeFolder();
    Json::Value AnswersForOldVersion() const;
    bool StartStopRelated(bool start);
    void StartAgain(bool upgraded);
    void RemoveUpgradeFolder(bool upgraded) const;
    void EmitEvents();

    PackageManager manager_;
    // Whether the unit runs now, and whether the package ran before this upgrade or the killed one that it
    // repeats.
    bool wasRunning_ = false;
    bool ranBefore_ = false;
    // The version that was installed before this upgrade or the one that it repeats.
    std::string from_;
    bool isBootUpgrade_ = false;
    // The package and its running dependers, in the order in which they stop, with those that the upgrade
    // which this one repeats had stopped.
    std::vector<std::string> related_;
    std::vector<std::string> earlierRelated_;
    // Where preupgrade leaves what postupgrade needs.
    std::string upgradeFolder_;
    bool upgradeFolderExisted_ = false;
    bool oldVersionRemoved_ = false;
    bool startedAgain_ = false;
};

bool Upgrade::Run()
{
    Begin();
    const bool upgraded = ReadRunningState() && LoadWizardDefaults() && FindRelatedPackages() &&
                          SparesMakersPackages() && TakeApplications() && StopRelatedPackages() &&
                          StopOldVersion() && PreUpgrade() && UninstallOldVersion() && PreReplace() &&
                          PreInstall() && LayOutTree() && AcquireInstalledResources() && PostInstall() &&
                          PostUpgrade() && Complete();
    Finish(upgraded);
    return upgraded;
}

void Upgrade::Begin()
{
    SetContextBegin(context_);
    SetContextStage(context_, "prepare_upgrade");
    EmitEvents();
}

// A repeat after a kill finds the package stopped, or its unit gone, where the killed upgrade had found it
// running: what that one recorded counts too, and this one records it in turn.
bool Upgrade::ReadRunningState()
{
    const std::string& name = oldInfo_.package;
    const std::optional<UpgradeRecord> earlier = FindUpgradeRecord(name);
    if (!ReadUnitState()) {
        return false;
    }
    ranBefore_ = wasRunning_ || (earlier && earlier->running);
    // The registry of a package under repair may have lost its version.
    from_ = earlier && !earlier->from.empty() ? earlier->from : oldInfo_.version;
    if (earlier) {
        earlierRelated_ = earlier->restart;
    }
    if (!RecordUpgrade(name, {from_, ranBefore_, earlierRelated_})) {
        PKG_LOG(LOG_WARNING, "Failed to record the upgrade in its intent, pkg=[%s]", name.c_str());
    }
    return true;
}

bool Upgrade::ReadUnitState()
{
    const std::string& name = oldInfo_.package;
    const std::string unit = GetPackageUnitName(name);
    const UnitState state = QUORSystemdActiveStatusGet(unit);
    switch (state) {
    case kUnitActive:
        wasRunning_ = true;
        return true;
    case kUnitUnreadable:
        PKG_LOG(LOG_WARNING, "Failed to get service status, pkg=[%s]", name.c_str());
        break;
    case kUnitInactive:
    case kUnitReloading:
    case kUnitFailed:
        if (int status = 0; manager_.GetPackageStatus(name, status) && status == kStatusRunning) {
            PKG_LOG(LOG_WARNING,
                    "Failed to get same status between unit and script, pkg=[%s] active-status=[%d]",
                    name.c_str(), state);
        }
        break;
    default:
        PKG_LOG(LOG_ERR,
                "Failed to upgrade/repair activating/deactivating package, pkg=[%s] active-status=[%d].",
                name.c_str(), state);
        context_.SetError(kErrGeneral, "failed to upgrade activating/deactivating package");
        context_.SetErrorData("cause", ChangingUnitCause(unit, "upgrade"));
        return false;
    }

    // During the boot, an enabled package is one that is about to run.
    wasRunning_ = request_.param.reloadServiceManager &&
                  QUORSystemGetBootStep() == kBootStepStartingPackages &&
                  QUORSystemdEnableStatusGet(unit) == kUnitEnabled;
    return true;
}

bool Upgrade::FindRelatedPackages()
{
    const std::string& name = newInfo_.package;
    if (QLIBCFileExist(kUpgradeBootMarker)) {
        isBootUpgrade_ = true;
        related_ = {name};
        std::string dependers;
        if (!manager_.areDependentPackageStop(name, request_.language.c_str(), dependers)) {
            PKG_LOG(LOG_WARNING, "%s is dependent on %s", dependers.c_str(), name.c_str());
        }
        return true;
    }

    if (!manager_.getDependencyOrder(name.c_str(), related_, false)) {
        context_.SetError(kErrGeneral, "failed to calculate dependencies");
        context_.SetErrorData("cause", OrderFailureCause(name));
        return false;
    }
    if (PackageManager::areDependencyPkgStarting(name)) {
        context_.SetError(kErrLockBusy, "depedant package is starting");
        context_.SetErrorData("cause",
                              util::Format("pkg=[%s] It or a package that depends on it is starting: "
                                           "wait until that runs, then upgrade again.",
                                           name.c_str()));
        return false;
    }
    return CheckAffectedPackages() && AddEarlierRelated();
}

// The dependers that a killed upgrade stopped run no more, and a stop leaves no mark in their registry: its
// record names them, to start again with those that run now, in the order of the dependencies as they stand.
bool Upgrade::AddEarlierRelated()
{
    if (earlierRelated_.empty()) {
        return true;
    }
    std::vector<std::string> all;
    if (!manager_.getDependencyOrder(newInfo_.package.c_str(), all, true)) {
        context_.SetError(kErrGeneral, "failed to calculate dependencies");
        context_.SetErrorData("cause", OrderFailureCause(newInfo_.package));
        return false;
    }
    std::erase_if(all, [this](const std::string& name) {
        return std::ranges::count(related_, name) + std::ranges::count(earlierRelated_, name) == 0;
    });
    related_ = std::move(all);
    return true;
}

bool Upgrade::CheckAffectedPackages()
{
    if (!request_.param.refuseIfOthersAffected) {
        return true;
    }
    const AffectedPackages affected = FindAffectedPackages();
    Json::Value toStop;
    const bool stopsOthers =
        !manager_.getDepPkgListStop(related_, newInfo_.package, request_.language.c_str(), toStop) &&
        !toStop.empty();
    if (!affected.Any() && !stopsOthers) {
        return true;
    }

    std::vector<std::string> stopped;
    for (const Json::Value& package : util::IfArray(toStop)) {
        stopped.push_back(util::StringMember(package, "name"));
    }
    RecordAffectedPackages(affected);
    context_.SetErrorData("deppkg", util::Join(stopped, ", "));
    context_.SetError(kErrAffectsOthers,
                      "install this package will cause other packages be broken / replaced / stopped");
    return false;
}

bool Upgrade::StopOldVersion()
{
    // What the new version breaks or replaces has been stopped for good.
    ExcludeMatchedPackages(services_.installed, newInfo_.extra->install_break_packages, related_);
    ExcludeMatchedPackages(services_.installed, newInfo_.extra->install_replace_packages, related_);
    if (!RecordUpgrade(oldInfo_.package, {from_, ranBefore_, related_})) {
        PKG_LOG(LOG_WARNING, "Failed to record the packages to start again, pkg=[%s]",
                oldInfo_.package.c_str());
    }
    return !wasRunning_ || !IsStopRefused(context_, [this] { return StartStopRelated(false); });
}

bool Upgrade::PreUpgrade()
{
    if (!CreateUpgradeFolder()) {
        const int error = errno;
        context_.SetError(kErrGeneral, "failed to create temp dir");
        // The folder's calls say no more than that they failed; its file system tells why.
        const std::string folder = Privilege::GetTmpFolderPath(oldInfo_.package, request_.volume.c_str());
        if (const std::string standing = ExistingPartOf(folder);
            !folder.empty() && !IsOnWritableFileSystem(standing)) {
            context_.SetErrorData("cause",
                                  util::Format("path=[%s] err=[%s]", standing.c_str(), std::strerror(EROFS)));
        } else if (folder.empty()) {
            context_.SetErrorData("cause",
                                  util::Format("volume=[%s] is no volume for the folder through which "
                                               "the upgrade's scripts carry the package's data over: "
                                               "name one that is there.",
                                               request_.volume.c_str()));
        } else {
            context_.SetErrorData("cause",
                                  util::Format("path=[%s] err=[%s] The folder through which the "
                                               "upgrade's scripts carry the package's data over could "
                                               "not be made: the system log tells more.",
                                               folder.c_str(), std::strerror(error)));
        }
        return false;
    }
    SetContextStage(context_, "preupgrade");
    return RunScript("preupgrade");
}

bool Upgrade::UninstallOldVersion()
{
    const std::string& name = oldInfo_.package;
    const std::optional<KeptRegistry> kept = KeepRegistry(PackagePaths::Installed(name));
    gTracer->Probe("pkg.install.preupgrade.uninstall");
    const bool uninstalled = services_.uninstall.UninstallPackage(
        request_.user, request_.language, name, kTypeUpgrade, {.data = AnswersForOldVersion()}, context_);
    // An uninstall can also fail after it has removed the payload.
    oldVersionRemoved_ = uninstalled || !QLIBCFileCheckDir(PackagePaths::Installed(name).Target());
    if (oldVersionRemoved_ && kept) {
        PutBack(*kept, PackagePaths::Installed(name));
    }
    if (!uninstalled) {
        PKG_LOG(LOG_ERR, "Failed to uninstall package, pkg=[%s]", name.c_str());
    }
    return uninstalled;
}

bool Upgrade::PostUpgrade()
{
    SetContextStage(context_, "postupgrade");
    return RunScript("postupgrade");
}

void Upgrade::Finish(bool upgraded)
{
    if (request_.param.startAfterInstall || ranBefore_) {
        StartAgain(upgraded);
    } else if (upgraded) {
        SetContextStage(context_, "installed_and_stopped");
        context_.SetData("status", "stop");
    } else {
        SetContextStage(context_, "install_failed_and_stopped");
        PackageUtils::GetStatusWithoutIntentAndScript(newInfo_, context_);
    }
    RestartServices(oldInfo_.instuninst_restart_services | newInfo_.instuninst_restart_services);
    SettleApplications(upgraded);

    gTracer->Probe("pkg.install.finally");
    SetContextEnd(context_, upgraded);
    EmitEvents();
    // The events have ended the intent. What is left of the package is repaired by a repeat, which is to
    // leave it running as it was, also when only the start again failed.
    if (((!upgraded && oldVersionRemoved_) || (ranBefore_ && !startedAgain_)) &&
        !LeaveUpgradeRecord(oldInfo_.package, {from_, ranBefore_, related_})) {
        PKG_LOG(LOG_WARNING, "Failed to leave the record of the upgrade, pkg=[%s]", oldInfo_.package.c_str());
    }
    RemoveUpgradeFolder(upgraded);
    PMSWriteSysLog("%s %s from %s to %s %s", parseInstallTypeToStr(kTypeUpgrade), oldInfo_.package.c_str(),
                   oldInfo_.version.c_str(), newInfo_.version.c_str(), OutcomeWord(upgraded));
}

bool Upgrade::CreateUpgradeFolder()
{
    const std::string folder = Privilege::GetTmpFolderPath(oldInfo_.package, request_.volume.c_str());
    if (folder.empty() || !ClaimUpgradeFolderParent(util::DirName(folder))) {
        return false;
    }
    upgradeFolder_ = folder;
    upgradeFolderExisted_ = util::IsPresent(folder);
    return Privilege::CreateTmpFolder(oldInfo_.package, folder);
}

// The archive names the wizard's fields, which become the environment of the old version's scripts. A field
// such as LD_PRELOAD would give a stranger whatever rights those scripts have beyond its own.
Json::Value Upgrade::AnswersForOldVersion() const
{
    const std::string& name = oldInfo_.package;
    const Json::Value& answers = request_.param.installData;
    if (answers.empty() || signedByMaker_ || KeepsPrivilegeRules(name, PackagePaths::Installed(name).Dir())) {
        return answers;
    }
    PKG_LOG(LOG_WARNING, "Keep the wizard's answers from the old version, pkg=[%s]", name.c_str());
    return {};
}

bool Upgrade::StartStopRelated(bool start)
{
    std::vector<std::string> names = related_;
    if (start) {
        std::ranges::reverse(names);
    }
    return services_.startStop.StartStopPackageByOrderedNames(
        request_.user, request_.language, newInfo_.package, names, start, kTypeUpgrade,
        {.skipDependencyOrder = isBootUpgrade_, .notifyOnFailure = true}, context_);
}

void Upgrade::StartAgain(bool upgraded)
{
    gTracer->Probe("pkg.install.restart_pkg");
    const auto start = [this] { return StartStopRelated(true); };
    if (!(upgraded ? start() : StartKeepingError(context_, start))) {
        SetContextStage(context_,
                        upgraded ? "installed_and_start_failed" : "install_failed_and_start_failed");
        RecordFailedStart();
        return;
    }
    startedAgain_ = true;

    SetContextStage(context_, upgraded ? "installed_and_started" : "install_failed_and_started");
    if (related_.empty()) {
        PackageUtils::GetStatusWithoutIntentAndScript(newInfo_, context_);
    } else {
        context_.SetData("status", "running");
    }
}

void Upgrade::RemoveUpgradeFolder(bool upgraded) const
{
    if (upgradeFolder_.empty()) {
        return;
    }
    // It may hold the only copy of what preupgrade saved, in this run or in an earlier one that failed.
    if (!upgraded && (oldVersionRemoved_ || upgradeFolderExisted_)) {
        PKG_LOG(LOG_WARNING, "Keep the upgrade folder of the failed upgrade, pkg=[%s] path=[%s]",
                oldInfo_.package.c_str(), upgradeFolder_.c_str());
        return;
    }
    RemoveCarryOverFolder(upgradeFolder_);
}

void Upgrade::EmitEvents()
{
    const Json::Value data = context_.GetData();
    services_.events.emit(kEventInstall, data);
    services_.events.emit(kEventUpgrade, data);
}

} // namespace

bool UpgradePackage(const InstallServices& services, const InstallScriptContext& request,
                    PackageExtractResult& package, QUORPackageOperation::OperationContext& context)
{
    // The INFO of a package under repair may be unreadable, or name another package.
    package.installedInfo.package = package.archiveInfo.package;
    return Upgrade(services, request, package, context).Run();
}

} // namespace QUORPackageCore
