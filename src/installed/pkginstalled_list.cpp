#include "quorpkg/installed.h"

#include "core/package_read_lock.h"
#include "installed/registry_stamp.h"
#include "installed/ui_status.h"
#include "metadata/available_operations.h"
#include "metadata/pkg_third_party_check_limit.h"
#include "quorpkg/configuration.h"
#include "quorpkg/files.h"
#include "quorpkg/package_utils.h"
#include "quorpkg/server_list.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <quor/systemd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <unistd.h>

namespace QUORPackageCore {
namespace {

using QUOR_PACKAGE::PackageUtils;
using QUORPackageTool::PackageInfo;
using namespace QUORPackageTool::InfoMask;

constexpr std::uint64_t kCacheSeconds = 12;
// The system speaks a few dozen languages, and any caller may ask in as many more as he likes: only the first
// of them get a cache file.
constexpr std::size_t kCachedLanguageLimit = 64;
constexpr char kListCachePrefix[] = "installed.";
// It only carries the previous system's user interface, and is nothing for the user to manage.
constexpr char kHiddenPackage[] = "BundledPkg38";

// What all entries of one list share.
struct ListRequest {
    bool Wants(PKG_INFO_ADDITIONAL bit) const { return (mask & bit) != 0; }

    std::string user;
    std::string language;
    PKG_INFO_ADDITIONAL mask = kNone;
    bool autoUpdateAll = false;
    std::set<std::string> autoUpdateNames;
    Json::Value officialList;
    Json::Value otherList;
    std::optional<QUORPackageTool::AvailableOperations> operations;
    QUOR_PACKAGE::PackageStartup startup;
};

// A package whose INFO has gone bad is still listed, so that it can be repaired or removed. One whose INFO an
// operation that holds it has taken away, or not yet laid out, is between two of its steps: it is left out.
std::optional<PackageInfo> LoadListedRecord(PackageInstalledService& installed, const ListRequest& request,
                                            const std::string& name, const PackageReadLock& lock)
{
    PackageInfo info;
    if (!installed.GetPackage(request.language, request.mask | kDisplayName, name, info)) {
        if (lock.IsBusy()) {
            return std::nullopt;
        }
        info.package = name;
        if (info.displayname.empty()) {
            info.displayname = name;
        }
        if (info.version.empty()) {
            info.version = "--";
        }
    }
    return info;
}

// False when the package turns out to be gone.
bool DumpState(ListRequest& request, const std::string& name, const PackageInfo& info,
               const PackageReadLock& lock, Json::Value& additional)
{
    QUORPackageTool::PackageManager manager;
    if (request.Wants(kUninstallPages)) {
        PackageUtils::DumpUninstallPages(request.user, request.language, info, manager, additional);
    }
    if (request.Wants(kStatusSketch)) {
        PackageUtils::DumpStatusSketch(info, additional);
    }
    if (request.Wants(kStatus)) {
        DumpFullStatus(request.language, !request.Wants(kStatusNorunScript), info, manager, request.startup,
                       lock, additional);
        if (additional["status"] == "non_installed") {
            return false;
        }
    }
    if (request.operations) {
        request.operations->Dump(info, additional);
    }
    if (request.Wants(kUrl)) {
        additional["url"] = PackageUtils::GetPackageUrls(info);
    }
    if (request.Wants(kAutoUpdate)) {
        additional["autoupdate"] = request.autoUpdateAll || request.autoUpdateNames.contains(name);
    }
    if (request.Wants(kLogPath)) {
        additional["log_path"] = manager.getPackageLog(name, true);
    }
    if (request.Wants(kUpdatedAt)) {
        additional["updated_at"] = QUORPackageTool::PackageManager().getUpdatedAt(name);
    }
    if (request.Wants(kInstalledInfo)) {
        PackageUtils::DumpInstallPath(info, additional);
    }
    return true;
}

void DumpInstalledListEntry(PackageInstalledService& installed, ListRequest& request, const std::string& name,
                            Json::Value& out)
{
    using namespace std::chrono;
    // The INFO and the status come from one hold of the package's lock, so that no operation begins between
    // the two reads.
    const PackageReadLock lock(name);
    const std::optional<PackageInfo> info = LoadListedRecord(installed, request, name, lock);
    if (!info) {
        return;
    }
    Json::Value entry;
    PackageUtils::DumpInfo(*info, request.mask, entry);
    if (request.mask != kNone && !DumpState(request, name, *info, lock, entry["additional"])) {
        return;
    }
    entry["timestamp"] =
        static_cast<double>(floor<milliseconds>(system_clock::now()).time_since_epoch().count());
    out[name] = std::move(entry);
}

Json::Value MakeList(PKG_INFO_ADDITIONAL mask, Json::Value packages)
{
    Json::Value list;
    list["additional"] = std::to_string(mask);
    list["timestamp"] = std::to_string(std::time(nullptr));
    list["packages"] = std::move(packages);
    return list;
}

std::optional<std::uint64_t> DecimalMember(const Json::Value& list, std::string_view key)
{
    const std::string text = util::StringMember(list, key);
    const char* const end = text.data() + text.size();
    std::uint64_t number = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && stop == end ? std::optional(number) : std::nullopt;
}

// The language names a list, but two of its members are shaped by the caller: the links name the host that
// he reached, and the uninstall pages are what his user was shown. A list that holds them names these
// inputs, and serves only a caller who has the same.
constexpr char kMadeFor[] = "made_for";

Json::Value CallerInputs(const std::string& user, PKG_INFO_ADDITIONAL mask)
{
    Json::Value inputs(Json::objectValue);
    if ((mask & kUrl) != 0) {
        const char* host = std::getenv("HTTP_HOST");
        inputs["host"] = host != nullptr ? Json::Value(host) : Json::Value();
    }
    if ((mask & kUninstallPages) != 0) {
        inputs["user"] = user;
    }
    return inputs;
}

bool IsMadeFor(const Json::Value& cached, const std::string& user)
{
    const Json::Value& recorded = util::Member(cached, kMadeFor);
    if (recorded.isNull()) {
        return true;
    }
    const Json::Value caller = CallerInputs(user, kUrl | kUninstallPages);
    return recorded.isObject() && std::ranges::all_of(recorded.getMemberNames(), [&](const std::string& key) {
               return caller.isMember(key) && recorded[key] == caller[key];
           });
}

bool CanServe(const Json::Value& cached, PKG_INFO_ADDITIONAL mask, const std::string& user)
{
    if (!IsMadeFor(cached, user)) {
        return false;
    }
    const auto built = DecimalMember(cached, "timestamp");
    const auto covered = DecimalMember(cached, "additional");
    const Json::Value& packages = util::Member(cached, "packages");
    // Unsigned, so that a list from the future is very old.
    return built && static_cast<std::uint64_t>(std::time(nullptr)) - *built <= kCacheSeconds && covered &&
           (*covered & mask) == mask && cached.isMember("packages") &&
           (packages.isObject() || packages.isNull());
}

bool HasRoomForCache(const std::string& path)
{
    if (IsFileExists(path)) {
        return true;
    }
    const auto names = util::ListDirectory(util::DirName(path));
    const auto cached =
        names ? std::count_if(names->begin(), names->end(),
                              [](const std::string& name) { return name.starts_with(kListCachePrefix); })
              : 0;
    return static_cast<std::size_t>(cached) < kCachedLanguageLimit;
}

// The caller's inputs go into the file only, so that the answer keeps its members; the list is not copied.
void StoreList(const std::string& path, Json::Value& list, Json::Value madeFor, const timespec& readAt)
{
    if (!madeFor.empty()) {
        list[kMadeFor] = std::move(madeFor);
    }
    bool saved = false;
    if (!MakeDirectoryForFile(path, 0755)) {
        PKG_LOG(LOG_ERR, "Failed to mkdir for file, path=[%s]", path.c_str());
    } else {
        saved = util::SaveJsonFile(path, list);
    }
    list.removeMember(kMadeFor);
    if (saved) {
        StampCacheFile(path, readAt);
        return;
    }
    PKG_LOG(LOG_WARNING, "Failed to put installed pkglist into file, path=[%s]", path.c_str());
}

} // namespace

InstalledListRepositoryImpl::InstalledListRepositoryImpl(PackageSettingService& settings,
                                                         PackageInstalledService& installed,
                                                         ServerListService& serverLists)
    : settings_(settings), installed_(installed), serverLists_(serverLists)
{
}

bool InstalledListRepositoryImpl::GetAll(bool force, const std::string& user, const std::string& language,
                                         PKG_INFO_ADDITIONAL mask, Json::Value& out)
{
    std::set<std::string> names;
    installed_.GetAllPackageNames(names);
    return GetRange(force, user, language, mask, out, std::move(names));
}

bool InstalledListRepositoryImpl::GetOne(bool force, const std::string& user, const std::string& language,
                                         PKG_INFO_ADDITIONAL mask, Json::Value& out, const std::string& name)
{
    return !installed_.IsInstalled(name) || GetRange(force, user, language, mask, out, {name});
}

bool InstalledListRepositoryImpl::GetRange(bool /*force*/, const std::string& user,
                                           const std::string& language, PKG_INFO_ADDITIONAL mask,
                                           Json::Value& out, std::set<std::string> names)
{
    ListRequest request;
    request.user = user;
    request.language = language;
    request.mask = mask;
    if (request.Wants(kAutoUpdate)) {
        GetAutoUpdateConfigs(request.autoUpdateAll, request.autoUpdateNames);
    }
    if (request.Wants(kAvailableOperation)) {
        // Only what is cached: a list request never waits for a server.
        if (serverLists_.HasQuorAll(language)) {
            serverLists_.GetQuorAll(false, language, request.officialList);
        }
        if (serverLists_.HasOtherAll(language)) {
            serverLists_.GetOtherAll(false, language, request.otherList);
        }
        request.operations.emplace(request.officialList, request.otherList);
    }

    QUORPackageTool::VersionLimitPass limitPass;
    const QUORSystemdStatusSeries statusSeries;
    out = out.isObject() ? Json::objectValue : Json::nullValue;
    for (const std::string& name : names) {
        DumpInstalledListEntry(installed_, request, name, out);
    }
    return true;
}

void InstalledListRepositoryImpl::GetAutoUpdateConfigs(bool& all, std::set<std::string>& names)
{
    const bool enabled = settings_.IsEnableAutoUpdate();
    all = enabled && settings_.IsAutoUpdateAll();
    if (enabled && !all) {
        settings_.GetAutoUpdatePackageNames(names);
    }
}

InstalledListServiceImpl::InstalledListServiceImpl(InstalledListRepository& repository)
    : repository_(repository)
{
}

bool InstalledListServiceImpl::GetAll(bool force, const std::string& user, const std::string& language,
                                      PKG_INFO_ADDITIONAL mask, Json::Value& out)
{
    const bool cacheable = util::IsPlainName(language);
    const std::string path = GetListCachePath(language);
    // An eviction that could not delete the file leaves it older than the change that it missed.
    if (cacheable && !force && IsCacheFileCurrent(path)) {
        if (auto cached = util::LoadJsonFile(path); cached && CanServe(*cached, mask, user)) {
            out = std::move(*cached);
            out.removeMember(kMadeFor);
            return true;
        }
    }

    const timespec readAt = RegistryReadMoment();
    const bool existedBefore = cacheable && IsFileExists(path);
    Json::Value packages;
    if (!repository_.GetAll(force, user, language, mask, packages)) {
        return false;
    }
    packages.removeMember(kHiddenPackage);
    out = MakeList(mask, std::move(packages));

    // An eviction in the meantime means that a package changed, and that this list may miss it.
    const bool evicted = existedBefore && !IsFileExists(path);
    if (cacheable && !evicted && HasRoomForCache(path)) {
        StoreList(path, out, CallerInputs(user, mask), readAt);
    }
    return true;
}

bool InstalledListServiceImpl::GetOne(bool force, const std::string& user, const std::string& language,
                                      PKG_INFO_ADDITIONAL mask, Json::Value& out, const std::string& name)
{
    Json::Value packages;
    if (!repository_.GetOne(force, user, language, mask, packages, name)) {
        return false;
    }
    out = MakeList(mask, std::move(packages));
    return true;
}

std::string InstalledListServiceImpl::GetListCachePath(const std::string& language)
{
    return "/var/cache/quorpkg/pkglist/" + (kListCachePrefix + language);
}

int InstalledListServiceImpl::EvictListCache(const std::string& language)
{
    if (const std::string path = GetListCachePath(language);
        util::IsPlainName(language) && unlink(path.c_str()) != 0 && errno != ENOENT) {
        PKG_LOG(LOG_WARNING, "Failed to evict installed pkglist, path=[%s] reason=[%m]", path.c_str());
    }
    return 0;
}

} // namespace QUORPackageCore
