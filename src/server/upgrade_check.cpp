#include "quorpkg/auto_upgrade.h"

#include "core/upgrade_record.h"
#include "lifecycle/extracted_archive.h"
#include "lifecycle/lifecycle_support.h"
#include "metadata/pkg_third_party_check_limit.h"
#include "quorpkg/dependency.h"
#include "quorpkg/feasibility.h"
#include "quorpkg/files.h"
#include "quorpkg/modules.h"
#include "quorpkg/operation.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/privilege.h"
#include "quorpkg/queue.h"
#include "quorpkg/server.h"
#include "quorpkg/tool.h"
#include "quorpkg/units.h"
#include "quorpkg/updates.h"
#include "resource/resource_support.h"
#include "server/pkgschedule.h"
#include "server/pkgserver.h"
#include "server/upgrade_notices.h"
#include "tool/language.h"
#include "tool/package_paths.h"
#include "tool/pkgtool.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unistd.h>

namespace QUORPackageTool {

using namespace QUORPackageCore;

namespace {

struct CheckOptions {
    bool act;
    const char* user;
    std::string language;
    std::vector<PackageInfo>* packages;
    bool forceAutoUpdateAll;
    bool repairMode;
    bool includeBeta;
};

/// One package of the installation queue.
struct QueuedPackage {
    Json::Value entry;
    std::string id;
    std::string volume;
    bool fresh = false;
    /// False for a package that is only there because another needs it.
    bool candidate = false;
    bool accepted = false;
    bool installed = false;
};

std::string IdOf(const Json::Value& entry)
{
    return util::StringMember(entry, "package");
}

class UpgradeCheck {
public:
    explicit UpgradeCheck(CheckOptions options) : options_(std::move(options)) {}

    bool Run()
    {
        // A repair ends its progress in every case, or the UI that follows it waits for good.
        const bool checked = ReadScope() && UpgradeAndAnnounce();
        if (options_.repairMode) {
            WritePackageUpgradeProgress("finished", total_, started_, lastStarted_);
            NotifyStillStopped();
        }
        return checked;
    }

private:
    /// Which packages this run upgrades by itself.
    enum class Scope {
        None,
        Selected,
        All
    };

    bool ReadScope()
    {
        if (!options_.act || !(options_.forceAutoUpdateAll || IsSwitchOn(kAutoUpdateKey))) {
            return true;
        }
        if (options_.forceAutoUpdateAll || IsSwitchOn(kAutoUpdateAllKey)) {
            scope_ = Scope::All;
            return true;
        }
        scope_ = Scope::Selected;
        Json::Value list;
        if (!QUORPackageServer::List(list)) {
            return false;
        }
        for (const Json::Value& element : util::IfArray(list)) {
            if (const auto name = util::AsString(element)) {
                selected_.insert(*name);
            }
        }
        return true;
    }

    bool UpgradeAndAnnounce()
    {
        installed_ = PackageManager().enumPackageMap(InfoMask::kAllButIcon);
        AddUnfinishedUpgrades();
        Json::Value updates;
        if (!FindUpdates(true, updates) || !BuildQueue(ChooseCandidates(updates))) {
            return false;
        }
        Screen();
        InstallAccepted();
        FinishLeftUpgrades();

        UpdateAnnouncement announcement(options_.packages);
        std::vector<std::string> upgraded;
        for (const QueuedPackage& package : queue_) {
            if (package.candidate && package.installed) {
                upgraded.push_back(DisplayNameOf(package.entry));
            } else if (package.candidate) {
                announcement.AddUpgradeNotifyPackage(package.entry);
            }
        }
        if (scope_ == Scope::Selected) {
            Json::Value remaining = util::ToJsonArray(selected_);
            QUORPackageServer::Save(true, false, remaining);
        }
        if (options_.repairMode && !upgraded.empty()) {
            NotifyRepaired(std::move(upgraded));
        }

        // Updates of other sources are only announced.
        if (!FindUpdates(false, updates)) {
            return false;
        }
        for (const Json::Value& entry : updates) {
            announcement.AddUpgradeNotifyPackage(entry);
        }
        announcement.Send(options_.act && IsSwitchOn(kMailNoticeKey),
                          options_.act && IsSwitchOn(kDesktopNoticeKey));
        return true;
    }

    // What a killed upgrade recorded: whether the package ran, and the version that was installed, in case
    // the package is listed no more. The repeat's download takes the intent's place, so it is read here.
    void AddUnfinishedUpgrades()
    {
        for (const std::string& name :
             util::ListDirectory(kPackagesDir).value_or(std::vector<std::string>{})) {
            const auto record = util::IsPlainName(name) ? FindUpgradeRecord(name) : std::nullopt;
            if (!record) {
                continue;
            }
            PKG_LOG(LOG_WARNING, "Finish an unfinished upgrade, pkg=[%s] from=[%s]", name.c_str(),
                    record->from.c_str());
            // Where the new tree is not complete, the old version is what is installed.
            const bool unfinished =
                !installed_.contains(name) || IsFileExists(PackagePaths::Installed(name).InstallingMarker());
            if (unfinished && !record->from.empty()) {
                installed_.insert_or_assign(name, PackageBasicInfo(name, record->from));
            }
            if (!unfinished) {
                complete_.insert_or_assign(name, *record);
            }
            if (record->running) {
                runningBefore_.insert(name);
            }
            std::set<std::string>& dependers = stoppedDependers_[name];
            dependers.insert(record->restart.begin(), record->restart.end());
            dependers.erase(name);
        }
    }

    bool FindUpdates(bool official, Json::Value& updates)
    {
        if (!getUpdatableRepairablePackageList(false, official, options_.language, true, false, installed_,
                                               updates, false, official && options_.includeBeta)) {
            return false;
        }
        for (const Json::Value& entry : updates) {
            updatable_.insert(IdOf(entry));
        }
        return true;
    }

    bool IsUnfitForThisSystem(const PackageBasicInfo& package) const
    {
        return limits_.Check(package.name, package.version) == PKG_LIMIT_VERSION;
    }

    Json::Value ChooseCandidates(const Json::Value& updates) const
    {
        if (!options_.repairMode) {
            return updates;
        }
        Json::Value candidates(Json::arrayValue);
        for (const Json::Value& entry : updates) {
            const auto package = installed_.find(IdOf(entry));
            if (package != installed_.end() && IsUnfitForThisSystem(package->second)) {
                candidates.append(entry);
            }
        }
        GetForceReplacements(installed_, candidates);
        return candidates;
    }

    bool BuildQueue(const Json::Value& candidates)
    {
        Json::Value entries(Json::arrayValue);
        if (!GetInstallationQueue(candidates, entries)) {
            PKG_LOG(LOG_ERR, "Failed to get installation queue");
            return false;
        }

        // The queue knows nothing of the package that a replacement takes the place of, nor of its volume.
        std::map<std::string, std::string> candidateVolumes;
        for (const Json::Value& candidate : candidates) {
            std::string& volume = candidateVolumes[IdOf(candidate)];
            if (volume.empty() && !installed_.contains(IdOf(candidate))) {
                volume = util::StringMember(candidate, "install_volume");
            }
        }

        for (Json::Value& entry : entries) {
            QueuedPackage& package = queue_.emplace_back();
            package.id = IdOf(entry);
            package.volume = util::StringMember(entry, "install_volume");
            package.fresh = !installed_.contains(package.id);
            package.candidate = candidateVolumes.contains(package.id);
            if (package.candidate && package.volume.empty()) {
                package.volume = candidateVolumes[package.id];
            }
            package.entry = std::move(entry);
        }
        return true;
    }

    /// Whether the entry is meant for the version that is installed, if any.
    bool IsReachable(const QueuedPackage& package) const
    {
        const auto oldest = util::OptionalTextMember(package.entry, "auto_upgrade_from");
        return !oldest ||
               (!package.fresh && !installed_.at(package.id).compare({package.id, *oldest}, PKG_VERSION_LT));
    }

    /// Whether automatic update would take the package by itself; a refusal of an update is announced.
    bool IsTakenByItself(QueuedPackage& package)
    {
        if (!util::OptionalTextMember(package.entry, "link") || !IsReachable(package)) {
            return false;
        }
        const char* silent = package.fresh ? "silent_install" : "silent_upgrade";
        if (util::FlagMember(package.entry, silent)) {
            return scope_ == Scope::All || package.fresh || selected_.contains(package.id);
        }
        refused_.insert(package.id);
        // Only what automatic update would have taken is announced. A selected package drops out of the list,
        // so that it is announced once.
        if (scope_ == Scope::All || selected_.erase(package.id) != 0) {
            NotifyAutoUpdateNonSupport(DisplayNameOf(package.entry));
        }
        return false;
    }

    /// The packages of the queue that the update needs installed with it, itself included; empty where that
    /// is not known.
    std::set<std::string> PlanOf(const QueuedPackage& update) const
    {
        std::vector<Json::Value> wanted(1);
        wanted[0]["pkg"] = update.id;
        wanted[0]["beta"] = util::Member(update.entry, "beta");
        std::vector<Json::Value> plan;
        std::set<std::string> unavailable, broken, conflicting, replaced, stopping, stopped;
        if (!PackageManager().getInstallationQueue(wanted, plan, unavailable, broken, conflicting, replaced,
                                                   stopping, stopped, kDefaultLanguage)) {
            return {};
        }
        std::set<std::string> names;
        for (const Json::Value& step : plan) {
            names.insert(util::StringMember(step, "pkg"));
        }
        return names;
    }

    const QueuedPackage* Find(const std::string& id) const
    {
        const auto found = std::ranges::find(queue_, id, &QueuedPackage::id);
        return found == queue_.end() ? nullptr : &*found;
    }

    /// The INFO that the maker signed in the package's archive, read once; nullopt where it cannot be had.
    const std::optional<PackageInfo>& SignedInfoOf(const QueuedPackage& package)
    {
        const auto [found, isNew] = signedInfos_.try_emplace(package.id);
        if (isNew) {
            const auto text = [&](const char* key) { return util::TextMember(package.entry, key); };
            found->second = QUORPackageServer::ReadSignedEntryInfo(
                options_.user, package.volume.c_str(), package.id.c_str(), text("version").c_str(),
                options_.language.c_str(), util::ConvertMember(package.entry, "size", util::AsUInt64, 0),
                text("link").c_str(), text("md5").c_str(),
                InfoMask::kDependentPackages | InfoMask::kReplacePkgs | InfoMask::kReplaceForcePkgs);
        }
        return found->second;
    }

    /// The member of the plan that meets the dependency, if any.
    const QueuedPackage* MemberMeeting(const std::set<std::string>& plan,
                                       const PackageBasicInfo& dependency) const
    {
        const QueuedPackage* member = plan.contains(dependency.name) ? Find(dependency.name) : nullptr;
        const bool meets =
            member != nullptr &&
            PackageBasicInfo(member->id, util::TextMember(member->entry, "version")).Satisfies(dependency);
        return meets ? member : nullptr;
    }

    /// Whether the signed INFO replaces, by force, an installed package that may no longer run: the only
    /// reason to install a package that nobody asked for.
    bool ForceReplacesWhatCannotStay(const PackageInfo& info) const
    {
        const DepPkgVector& forced = info.extra->install_replace_force_packages;
        return std::ranges::any_of(
            info.extra->install_replace_packages, [&](const PackageBasicInfo& replaced) {
                const auto package = installed_.find(replaced.name);
                return package != installed_.end() && package->second.Satisfies(replaced) &&
                       std::ranges::count(forced, replaced.name, &PackageBasicInfo::name) != 0 &&
                       MustBeReplaced(replaced.name, installed_, limits_);
            });
    }

    // The store's list only proposes what an update needs, and a compromised store could have any of the
    // maker's packages installed that way. So a package that the plan installs afresh must be needed by the
    // update's own signed archive, or by that of a package of the plan that it needs; and an update that is
    // itself installed afresh, as the replacement of a package that cannot run, must be one by its own.
    bool IsJustified(const QueuedPackage& update, const std::set<std::string>& plan)
    {
        if (update.fresh) {
            const std::optional<PackageInfo>& info = SignedInfoOf(update);
            if (!info || !ForceReplacesWhatCannotStay(*info)) {
                PKG_LOG(LOG_WARNING,
                        "Leave a replacement whose signed archive replaces nothing that must go, "
                        "pkg=[%s]",
                        update.id.c_str());
                return false;
            }
        }
        std::set<std::string> unneeded;
        for (const std::string& name : plan) {
            const QueuedPackage* member = Find(name);
            if (name != update.id && member != nullptr && member->fresh) {
                unneeded.insert(name);
            }
        }
        std::set<std::string> reached{update.id};
        std::vector<const QueuedPackage*> waiting{&update};
        while (!unneeded.empty() && !waiting.empty()) {
            const std::optional<PackageInfo>& info = SignedInfoOf(*waiting.back());
            waiting.pop_back();
            if (!info) {
                PKG_LOG(LOG_WARNING, "Leave an update whose plan cannot be verified, pkg=[%s]",
                        update.id.c_str());
                return false;
            }
            for (const PackageBasicInfo& dependency : info->install_dep_packages) {
                const QueuedPackage* member = MemberMeeting(plan, dependency);
                if (member != nullptr && reached.insert(member->id).second) {
                    unneeded.erase(member->id);
                    waiting.push_back(member);
                }
            }
        }
        if (!unneeded.empty()) {
            PKG_LOG(LOG_WARNING,
                    "Leave an update that would install what no signed archive needs, pkg=[%s] "
                    "unneeded=[%s]",
                    update.id.c_str(), unneeded.begin()->c_str());
        }
        return unneeded.empty();
    }

    // Each update is taken with what it brings, or not at all: a package that the queue holds only because
    // another needs it is installed only with an update that is taken.
    void Screen()
    {
        if (scope_ == Scope::None) {
            return;
        }
        std::map<std::string, bool> byItself;
        for (QueuedPackage& package : queue_) {
            byItself[package.id] = IsTakenByItself(package);
        }
        std::set<std::string> taken;
        for (const QueuedPackage& update : queue_) {
            if (!update.candidate || !byItself[update.id]) {
                continue;
            }
            const std::set<std::string> plan = PlanOf(update);
            const bool whole =
                plan.contains(update.id) && std::ranges::all_of(plan, [&](const std::string& name) {
                    const auto found = byItself.find(name);
                    return found != byItself.end() && found->second;
                });
            if (!whole) {
                PKG_LOG(LOG_WARNING, "Leave an update that needs what is not taken, pkg=[%s]",
                        update.id.c_str());
            } else if (IsJustified(update, plan)) {
                taken.insert(plan.begin(), plan.end());
            }
        }
        for (QueuedPackage& package : queue_) {
            package.accepted = taken.contains(package.id);
        }
    }

    const char* ActionOf(const QueuedPackage& package) const
    {
        if (package.fresh) {
            return "install";
        }
        return options_.repairMode ? "repair" : "upgrade";
    }

    void InstallAccepted()
    {
        PackageOperationQueueService& pending = Modules::getPackageOperationQueueService();
        for (const QueuedPackage& package : queue_) {
            if (package.accepted) {
                pending.Enqueue(package.id, ActionOf(package));
                ++total_;
            }
        }
        for (QueuedPackage& package : queue_) {
            if (!package.accepted) {
                continue;
            }
            ++started_;
            lastStarted_ = DisplayNameOf(package.entry);
            if (options_.repairMode) {
                WritePackageUpgradeProgress("installing", total_, started_, lastStarted_);
            }
            package.installed = Install(package);
            pending.Dequeue(package.id, ActionOf(package));
        }
    }

    bool Install(const QueuedPackage& package) const
    {
        std::vector<std::string> reasons;
        if (!Modules::getPackageFeasibilityService().ArePackagesInstallable(
                {package.id}, kFeasibilityCheckHard | kFeasibilityCheckSoft, reasons)) {
            return false;
        }
        const auto text = [&](const char* key) { return util::TextMember(package.entry, key); };
        const std::uint64_t size = util::ConvertMember(package.entry, "size", util::AsUInt64, 0);
        // An upgrade starts the package again when it ran before; a finished one knows that from its record.
        const bool start = package.fresh || runningBefore_.contains(package.id);
        const bool installed = QUORPackageServer::InstallEntry(
            options_.user, package.volume.c_str(), package.id.c_str(), text("version").c_str(), nullptr,
            options_.language.c_str(), size, text("link").c_str(), text("md5").c_str(), start, false);
        StartStoppedDependers(package.id);
        return installed;
    }

    // The dependers that a killed or failed upgrade stopped, as its record named them before this repeat.
    // Those whose dependencies run are started; a repeat that failed too adds the rest to the record that it
    // left, which its download's task keeps for the next check.
    void StartStoppedDependers(const std::string& name) const
    {
        const auto stopped = stoppedDependers_.find(name);
        if (stopped == stoppedDependers_.end() || stopped->second.empty()) {
            return;
        }
        if (std::optional<UpgradeRecord> record = FindUpgradeRecord(name)) {
            for (const std::string& depender : stopped->second) {
                if (std::ranges::count(record->restart, depender) == 0) {
                    record->restart.insert(record->restart.begin(), depender);
                }
            }
            if (!LeaveUpgradeRecord(name, *record)) {
                PKG_LOG(LOG_WARNING, "Failed to leave the record of the upgrade, pkg=[%s]", name.c_str());
            }
        }
        QUORPackageOperation::StartPackages(stopped->second, "", options_.language,
                                            options_.user != nullptr ? options_.user : "");
    }

    // A killed upgrade whose package is whole, in whichever version, has nothing left but to start again what
    // it had stopped. That is done also when no update is offered any more, or it would stay stopped.
    void FinishLeftUpgrades() const
    {
        if (!options_.act) {
            return;
        }
        for (const auto& [name, record] : complete_) {
            const auto queued = std::ranges::find(queue_, name, &QueuedPackage::id);
            if ((queued != queue_.end() && queued->accepted) || !IsLeftUpgradeRecord(name)) {
                continue;
            }
            PKG_LOG(LOG_WARNING, "Start again what a killed upgrade stopped, pkg=[%s]", name.c_str());
            if (record.running) {
                std::set<std::string> stopped(record.restart.begin(), record.restart.end());
                stopped.insert(name);
                QUORPackageOperation::StartPackages(stopped, "", options_.language,
                                                    options_.user != nullptr ? options_.user : "");
            }
            if (IsInstalledAnew(name, record)) {
                RemoveWhatTheUpgradeKept(name);
            }
            if (!EndLeftUpgradeRecord(name)) {
                PKG_LOG(LOG_WARNING, "Failed to end the record of the upgrade, pkg=[%s]", name.c_str());
            }
        }
        // The record kept the killed upgrade's download folder, which nothing else now removes.
        if (!complete_.empty()) {
            QUORPackageServer::SweepLeftDownloadFolders();
        }
    }

    // The killed upgrade ran its last script, which read what it carried over.
    bool IsInstalledAnew(const std::string& name, const UpgradeRecord& record) const
    {
        const auto package = installed_.find(name);
        return package != installed_.end() && package->second.version != record.from;
    }

    // What only the killed upgrade would have removed: the folder of its carried-over data, its copy of the
    // record of resources, its progress, and what its start of the package left for the unit to hand back.
    // Under the package's lock, as the start of another process may be handing its own back just now.
    static void RemoveWhatTheUpgradeKept(const std::string& name)
    {
        const auto lock = Modules::getPackageLockService().TryLockByName(name);
        if (!lock->IsLocked()) {
            return;
        }
        QUORPackageCore::RemoveCarryOverFolder(QUORPackageTool::Privilege::GetTmpFolderPath(name, nullptr));
        QUORPackageTool::Resource::DropResourceBackup(name);
        QUORPackageTool::RemoveProgressFile(name);
        unlink(QUORPackageTool::Service::GetUnitEnvPath(name).c_str());
    }

    /// Names the packages that have an update and still cannot run, but for those that were refused aloud.
    void NotifyStillStopped() const
    {
        std::vector<PackageInfo> packages;
        PackageManager().enumPackageInfo(packages, options_.language.c_str(), InfoMask::kDisplayName);
        for (const PackageInfo& info : packages) {
            if (updatable_.contains(info.package) && !refused_.contains(info.package) &&
                IsUnfitForThisSystem(info.Basic())) {
                NotifyStoppedByFirmware(info.displayname);
            }
        }
    }

    CheckOptions options_;
    VersionLimits limits_;
    Scope scope_ = Scope::None;
    std::set<std::string> selected_;
    PackageBasicInfoMap installed_;
    std::set<std::string> updatable_;
    std::vector<QueuedPackage> queue_;
    std::map<std::string, std::optional<PackageInfo>> signedInfos_;
    std::set<std::string> refused_;
    std::set<std::string> runningBefore_;
    std::map<std::string, std::set<std::string>> stoppedDependers_;
    std::map<std::string, UpgradeRecord> complete_;
    int total_ = 0;
    int started_ = 0;
    std::string lastStarted_;
};

std::string ListLanguage(const char* language)
{
    const std::string given = LanguageOrDefault(language);
    return given.empty() ? QUORPackageServer::GetMailLanguage() : given;
}

} // namespace

bool PMSCheckUpgrade(bool act, const char* user, const char* language, std::vector<PackageInfo>* packages,
                     bool forceAutoUpdateAll, bool repairMode, bool includeBeta)
{
    // Often the only thing that runs after a killed download or install, which may have been an earlier
    // check.
    QUORPackageServer::SweepLeftDownloadFolders();
    QUORPackageCore::SweepLeftExtractions();
    const bool checked = UpgradeCheck({act, user, ListLanguage(language), packages, forceAutoUpdateAll,
                                       repairMode, includeBeta})
                             .Run();
    // The folders of downloads whose killed upgrades the check has finished, which their records had kept.
    QUORPackageServer::SweepLeftDownloadFolders();
    return checked;
}

bool PMSCheckUpgrade(bool act, const char* user, const char* language, std::vector<PackageInfo>* packages,
                     bool forceAutoUpdateAll, bool repairMode)
{
    return PMSCheckUpgrade(act, user, language, packages, forceAutoUpdateAll, repairMode, false);
}

bool PMSCheckUpgrade(bool act, const char* user, const char* language, std::vector<PackageInfo>* packages)
{
    return PMSCheckUpgrade(act, user, language, packages, false, false, false);
}

} // namespace QUORPackageTool
