#include "server/pkgschedule.h"

#include "core/system_files.h"
#include "metadata/pkg_third_party_check_limit.h"
#include "quorpkg/auto_upgrade.h"
#include "quorpkg/dependency.h"
#include "quorpkg/fhs.h"
#include "quorpkg/files.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/server_list.h"
#include "server/pkglist_entries.h"
#include "tool/language.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/api_socket.h>
#include <quor/crond.h>
#include <quor/key_value.h>

#include <algorithm>
#include <array>

namespace QUORPackageTool {

using namespace QUORPackageCore;

namespace {

constexpr char kJobName[] = "autopkgupgrade";
constexpr char kProgressFile[] = "/run/.package_upgrade_progress";

constexpr int kSwitchKeep = -1;
constexpr int kSwitchOff = 0;
constexpr int kSwitchOn = 1;

bool SaveSwitch(const char* key, bool on)
{
    if (QLIBCINFOSetKeyValue(key, on ? "yes" : "no") < 0) {
        PKG_LOG(LOG_ERR, "Failed to set %s in quorinfo.conf.", key);
        return false;
    }
    return true;
}

Json::Value DailyJob()
{
    Json::Value job;
    job["name"] = kJobName;
    job["cmd"] = "/usr/quor/bin/quorpkg chkupgradepkg";
    job["user"] = "root";
    job["period"] = "daily";
    job["expire"] = 24;
    job["expire_action"] = "skip";
    job["assure_execute"] = 48;
    return job;
}

bool SetJobScheduled(bool wanted)
{
    QUOR::QUORCrond::ConfigManager job(kJobName, false);
    if (!wanted && !job.Remove()) {
        PKG_LOG(LOG_ERR, "Failed to remove auto update schedule.");
        return false;
    }
    if (wanted && !job.Exist() && !job.Save(DailyJob())) {
        PKG_LOG(LOG_ERR, "Failed to write config: %s", kJobName);
        PKG_LOG(LOG_ERR, "Failed to set auto update schedule.");
        return false;
    }
    return true;
}

bool GetMakerList(Json::Value& list)
{
    if (!Modules::getServerListService().GetQuorAll(false, kDefaultLanguage, list)) {
        PKG_LOG(LOG_ERR, "failed to get package list from quor server");
        return false;
    }
    return true;
}

} // namespace

bool MustBeReplaced(const std::string& name, const PackageBasicInfoMap& installed,
                    const VersionLimits& limits)
{
    const auto package = installed.find(name);
    if (package == installed.end()) {
        return false;
    }
    const int limit = limits.Check(name, package->second.version);
    return limit == PKG_LIMIT_VERSION || limit == PKG_LIMIT_SYSTEM || limit == PKG_LIMIT_NON;
}

bool IsSwitchOn(const char* key)
{
    std::string value;
    return QLIBCFileGetKeyValue(kSystemConf, key, value) > 0 && util::EqualsIgnoreCase(value, "yes");
}

bool PMSSavaSchedule(int desktopNotify, int emailNotify, int autoUpdate)
{
    struct Switch {
        const char* key;
        int setting;
    };
    const std::array<Switch, 3> switches{
        {{kDesktopNoticeKey, desktopNotify}, {kMailNoticeKey, emailNotify}, {kAutoUpdateKey, autoUpdate}}};

    const bool anyOn = std::ranges::any_of(switches, [](const Switch& one) {
        return one.setting == kSwitchKeep ? IsSwitchOn(one.key) : one.setting == kSwitchOn;
    });
    return SetJobScheduled(anyOn) && std::ranges::all_of(switches, [](const Switch& one) {
               return one.setting == kSwitchKeep || SaveSwitch(one.key, one.setting == kSwitchOn);
           });
}

void TrySetDefaultAutoUpdataSettings()
{
    std::string value;
    if (QLIBCFileGetKeyValue(kSystemConf, kMailNoticeKey, value) == 0 &&
        QLIBCFileGetKeyValue(kSystemConf, kDesktopNoticeKey, value) == 0) {
        PMSSavaSchedule(kSwitchOn, kSwitchOff, kSwitchKeep);
    }
}

void WritePackageUpgradeProgress(const std::string& status, int total, int current,
                                 const std::string& packageName)
{
    Json::Value progress;
    progress["status"] = status;
    progress["total_count"] = total;
    progress["current_count"] = current;
    progress["current_package_name"] = packageName;
    if (!util::SaveJsonFile(kProgressFile, progress, 0644)) {
        PKG_LOG(LOG_ERR, "Failed to write progress file");
    }
    QUOR::APISocket::EmitToGuest("package_autoupgrade_progress", progress);
}

bool GetInstallationQueue(const Json::Value& requests, Json::Value& queue)
{
    std::vector<Json::Value> wanted;
    for (const Json::Value& entry : requests) {
        Json::Value& request = wanted.emplace_back();
        request["pkg"] = util::Member(entry, "package");
        request["beta"] = util::Member(entry, "beta");
    }

    std::vector<Json::Value> plan;
    std::set<std::string> unavailable, broken, conflicting, replaced, stopping, stopped;
    Json::Value list;
    if (!PackageManager().getInstallationQueue(wanted, plan, unavailable, broken, conflicting, replaced,
                                               stopping, stopped, kDefaultLanguage) ||
        !GetMakerList(list)) {
        return false;
    }

    for (const Json::Value& step : plan) {
        const Json::Value& channel =
            util::Member(list, step["beta"].asBool() ? kBetaChannel : kStableChannel);
        const Json::Value& entry = util::Member(channel, step["pkg"].asString());
        if (!entry.isObject()) {
            return false;
        }
        util::MakeArray(queue).append(entry)["install_volume"] = step["volume"];
    }
    return true;
}

bool GetForceReplacements(const PackageBasicInfoMap& installed, Json::Value& entries)
{
    Json::Value list;
    if (!GetMakerList(list)) {
        return false;
    }
    const VersionLimits limits;
    std::set<std::string> taken;
    for (auto [channel, entry] : PackageEntries(list)) {
        const std::string name = util::StringMember(entry, "package");
        if (taken.contains(name)) {
            continue;
        }
        for (const std::string& replacee : ForceReplacedNames(entry)) {
            if (!MustBeReplaced(replacee, installed, limits)) {
                continue;
            }
            Json::Value& replacement = entries.append(entry);
            if (std::string volume; QUORPackageFHS::GetInstalledVolumePath(replacee, volume)) {
                replacement["install_volume"] = volume;
            } else {
                replacement.removeMember("install_volume");
            }
            taken.insert(name);
        }
    }
    return true;
}

} // namespace QUORPackageTool

namespace QUORPackageServer {

using namespace QUORPackageTool;

bool List(Json::Value& out)
{
    out = Json::arrayValue;
    if (!IsFileExists(kAutoUpdatePackagesFile)) {
        return true;
    }
    auto list = util::LoadJsonFile(kAutoUpdatePackagesFile);
    if (!list) {
        PKG_LOG(LOG_ERR, "Fail to load %s, %m", kAutoUpdatePackagesFile);
        return false;
    }
    out = std::move(*list);
    return true;
}

bool Save(bool enable, bool all, Json::Value& list)
{
    if (!enable) {
        QLIBCINFORemoveKey(kAutoUpdateAllKey);
        return PMSSavaSchedule(kSwitchKeep, kSwitchKeep, kSwitchOff);
    }
    if (!SaveSwitch(kAutoUpdateAllKey, all) || !PMSSavaSchedule(kSwitchKeep, kSwitchKeep, kSwitchOn)) {
        return false;
    }
    if (!all && list.isArray() && !util::SaveJsonFile(kAutoUpdatePackagesFile, list)) {
        PKG_LOG(LOG_ERR, "Fail to save %s, %m", kAutoUpdatePackagesFile);
        return false;
    }
    return true;
}

} // namespace QUORPackageServer
