/*
 * Chooses from a server's package list the entries that would update or repair what is installed,
 * and can order them so that dependencies come first. Each entry passes the cheap checks on name,
 * version limits and channel before versions are compared, and the package's status is asked for
 * last. Two further functions hand out tasks as raw pointers, with a runtime_error turned into
 * null.
 */
#include "quorpkg/updates.h"

#include "metadata/pkg_third_party_check_limit.h"
#include "metadata/pkgdependence.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/server_list.h"
#include "util/json.h"
#include "util/log.h"

#include <quor/task.h>

#include <stdexcept>

namespace QUORPackageTool {
namespace {

bool NeedsRepair(const std::string& name)
{
    // If the lookup fails without setting a status, the package counts as not installed and so not
    // as broken.
    int status = kRoughNotInstalled;
    if (!PackageManager().getPkgRoughStatus(name, status)) {
        PKG_LOG(LOG_ERR, "failed to get rough status of [%s]", name.c_str());
    }
    return status == kRoughBroken;
}

// Puts each entry after those that it depends on.
bool SortByDependency(Json::Value& entries)
{
    std::vector<PackageInfo> records;
    std::map<std::string, Json::Value> byName;
    // Every entry is copied by name before the array is emptied below, so a failure up to there
    // leaves `entries` as it was. Names must be unique, or a later entry would replace an earlier
    // one.
    for (const Json::Value& entry : entries) {
        if (!PMSMapJsonToPackageInfo(entry, records.emplace_back())) {
            return false;
        }
        byName[records.back().package] = entry;
    }
    std::vector<std::string> stopOrder;
    if (!PackageManager().topologicalSortPkgs(&records, stopOrder)) {
        return false;
    }
    entries.clear();
    // The stop order puts a package before those that it needs, so it is walked backwards: if A
    // needs B, it reads A, B, and the entries become B, A.
    for (auto name = stopOrder.rbegin(); name != stopOrder.rend(); ++name) {
        entries.append(std::move(byName[*name]));
    }
    return true;
}

} // namespace

// Gives false when the list cannot be fetched or sorted, and `result` is then not written.
// `installedPackages` is only read.
bool getUpdatableRepairablePackageList(bool forceRefresh, bool officialList, std::string language,
                                       bool wantUpdatable, bool wantRepairable,
                                       PackageBasicInfoMap& installedPackages, Json::Value& result,
                                       bool sortByDependency, bool includeBeta)
{
    Json::Value list;
    if (!FetchServerList(officialList, forceRefresh, language, list)) {
        PKG_LOG(LOG_ERR, "failed to get package list from %s server", officialList ? "quor" : "other");
        return false;
    }

    const VersionLimits limits;
    // Names already chosen: the first entry that qualifies wins, and later ones for the same
    // package are skipped. A rejected entry is not noted, so another channel's may still be taken.
    std::set<std::string> taken;
    Json::Value entries(Json::arrayValue);
    for (const auto& [channel, entry] : QUORPackageCore::PackageEntries(list)) {
        const PackageBasicInfo offered(util::StringMember(entry, "package"),
                                       util::TextMember(entry, "version"));
        const auto found = installedPackages.find(offered.name);
        if (found == installedPackages.end() || taken.contains(offered.name) ||
            !limits.Admits(offered.name, offered.version)) {
            continue;
        }
        const PackageBasicInfo& installed = found->second;
        // Beta entries of the official list go only to packages installed as beta, unless the
        // caller asks for them; other servers' lists are not filtered by channel.
        if (officialList && channel == QUORPackageCore::kBetaChannel && !installed.beta && !includeBeta) {
            continue;
        }
        // An update has to be newer, while a repair may also reinstall the same version: with
        // 1.0-5 both installed and offered, only a broken package is taken. NeedsRepair stands
        // last so that the status is looked up only when the versions allow a repair.
        if ((wantUpdatable && installed.compare(offered, PKG_VERSION_LT)) ||
            (wantRepairable && installed.compare(offered, PKG_VERSION_LE) && NeedsRepair(offered.name))) {
            taken.insert(offered.name);
            entries.append(entry);
        }
    }

    if (sortByDependency && !SortByDependency(entries)) {
        PKG_LOG(LOG_ERR, "Failed to sort packages");
        return false;
    }
    result = std::move(entries);
    return true;
}

QVX::Task* GetTaskWithTaskMgr(QVX::TaskMgr taskManager, const char* taskId)
{
    try {
        // release() passes ownership to the caller, who has to delete the task. Exceptions other
        // than runtime_error go through.
        return taskManager.getTask(taskId).release();
    } catch (const std::runtime_error& error) {
        PKG_LOG(LOG_ERR, "GetTaskWithTaskMgr failed with exception: '%s'", error.what());
        return nullptr;
    }
}

QVX::Task* GetNewTask(const char* owner, const char* taskId)
{
    try {
        // The caller owns the new task; if its constructor throws, the language frees the memory,
        // so nothing is left to clean up in the handler.
        return new QVX::Task(owner, taskId);
    } catch (const std::runtime_error& error) {
        PKG_LOG(LOG_ERR, "GetNewTask failed with exception: '%s'", error.what());
        return nullptr;
    }
}

} // namespace QUORPackageTool
