/*
 * Fetches the unfiltered package lists from the official store and from the configured feeds, and
 * keeps them in cache files per language. The two full lists follow one path: a fresh cache file
 * answers unless the caller forces a fetch, and otherwise a non-empty reply is stored for the next
 * call. Restore lists for given packages are asked for each time. Store requests share one helper
 * that builds the address and insists on an object, while feed replies may also be arrays.
 */
#include "quorpkg/server_list.h"

#include "metadata/pkg_third_party_check_limit.h"
#include "quorpkg/configuration.h"
#include "quorpkg/dependency.h"
#include "quorpkg/files.h"
#include "quorpkg/http_client.h"
#include "quorpkg/installed.h"
#include "server/pkgcurltool.h"
#include "server/pkglist_cache.h"
#include "tool/language.h"
#include "util/json.h"
#include "util/log.h"

#include <quor/device.h>

#include <algorithm>

namespace QUORPackageCore {

using namespace QUORPackageTool;

namespace {

using Source = ListCache::Source;

constexpr std::size_t kHardwareIdLength = 16;

// An empty file means no feeds and gives an empty array, whereas a file that cannot be loaded or
// is not an array gives nullopt, which the caller treats as a failure.
std::optional<Json::Value> LoadFeeds()
{
    if (IsFileEmpty(kFeedsFile)) {
        return Json::Value(Json::arrayValue);
    }
    auto feeds = util::LoadJsonFile(kFeedsFile);
    if (!feeds) {
        PKG_LOG(LOG_ERR, "Failed to load other server feeds, path=[%s]", kFeedsFile);
    } else if (!feeds->isArray()) {
        PKG_LOG(LOG_ERR, "Failed to load other server feeds, it should be an array");
        feeds.reset();
    }
    return feeds;
}

// On a false return `out` may already hold a reply of the wrong type, so callers must not read it.
bool AskStore(HttpClient& http, ConfigurationService& configuration, const char* path,
              const std::string& language, const Json::Value& params, Json::Value& out)
{
    const std::string base = configuration.GetPaymentBaseUrl();
    if (base.empty()) {
        PKG_LOG(LOG_ERR, "Failed to get payment base url");
        return false;
    }
    if (!http.RetrieveServerListViaGet(base + path, language, out, params)) {
        return false;
    }
    if (!out.isObject()) {
        PKG_LOG(LOG_ERR, "Failed to get package list, it should be an object");
    }
    return out.isObject();
}

// Such a package cannot run until it is upgraded, so it must not wait for its turn in a staged rollout.
bool HasLimitedPackage(PackageInstalledService& installed)
{
    const VersionLimits limits;
    PackageInstalledService::PackageMap packages;
    // If the installed packages cannot be read the answer is false, and the store is asked with
    // "ignore_rolling" false.
    return installed.GetAllPackages(kDefaultLanguage, InfoMask::kNone, packages) &&
           std::ranges::any_of(packages, [&](const auto& package) {
               return limits.Check(package.second.package, package.second.version) == PKG_LIMIT_VERSION;
           });
}

} // namespace

ServerListRepositoryImpl::ServerListRepositoryImpl(HttpClient& http, ConfigurationService& configuration,
                                                   PackageInstalledService& installed)
    : http_(http), configuration_(configuration), installed_(installed)
{
}

bool ServerListRepositoryImpl::GetQuorHistoryByPackages(const std::string& language,
                                                        std::vector<PackageNameVersion> packages,
                                                        Json::Value& out)
{
    Json::Value params;
    // The member starts as null and becomes an array with the first append, so an empty `packages`
    // sends null and not an empty array.
    Json::Value& list = params["pkg_list"];
    for (const auto& [name, version] : packages) {
        Json::Value& package = list.append(Json::objectValue);
        package["id"] = name;
        package["version"] = version;
    }
    return AskStore(http_, configuration_, "/appdepot/v1/getRestoreList", language, params, out);
}

bool ServerListRepositoryImpl::GetQuorAll(bool force, const std::string& language, Json::Value& out)
{
    // The default basis applies, since nothing here depends on the installed packages: this file
    // goes stale by age alone.
    const ListCache cache(Source::Quor, GetQuorDataCachePath(language));
    if (!force && cache.Load(out)) {
        return true;
    }
    out = Json::objectValue;
    if (!GetQuorServerListFromServer(language, out)) {
        return false;
    }
    // An empty object would be refused by ListCache::Load() anyway, so it is returned as a success
    // but not written.
    if (!out.empty()) {
        cache.Store(out);
    }
    return true;
}

bool ServerListRepositoryImpl::GetOtherAll(bool force, const std::string& language, Json::Value& out)
{
    const ListCache cache(Source::Other, GetOtherDataCachePath(language));
    if (!force && cache.Load(out)) {
        return true;
    }
    // No readable feeds file is an error, but a file without feeds goes on to return true with an
    // empty object.
    const auto feeds = LoadFeeds();
    if (!feeds) {
        PKG_LOG(LOG_ERR, "Failed to get other server feeds");
        return false;
    }

    // The feeds share the bounds and the time of one reply.
    out = Json::objectValue;
    const ReplyBudget budget;
    const ReplyDeadline deadline;
    Json::ArrayIndex left = feeds->size();
    for (const Json::Value& feed : *feeds) {
        // The share counts this feed and those still to come: three feeds are given 3, 2 and 1. It
        // has to be a named object to last for the whole iteration.
        const ReplyShare share(left--);
        const auto url = util::OptionalTextMember(feed, "feed");
        Json::Value reply;
        // A feed that fails is left out without failing the call. If all of them fail, `out` stays
        // empty, nothing is stored and the next call fetches again.
        if (!url || !GetOtherServerListFromServer(*url, language, reply)) {
            continue;
        }
        // Both reply shapes end up as an object with a "packages" array under the feed's address.
        // A bare array is wrapped, and an object is kept whole because the merge also reads its
        // "keyrings". An address listed twice keeps the later reply.
        if (reply.isArray()) {
            (out[*url] = Json::objectValue)["packages"] = std::move(reply);
        } else if (util::Member(reply, "packages").isArray()) {
            out[*url] = std::move(reply);
        }
    }
    if (!out.empty()) {
        cache.Store(out);
    }
    return true;
}

bool ServerListRepositoryImpl::HasQuorAll(const std::string& language)
{
    // Only the freshness of the file is checked, not its content, so a later Load() can still
    // refuse it.
    return ListCache(Source::Quor, GetQuorDataCachePath(language)).IsFresh();
}

bool ServerListRepositoryImpl::HasOtherAll(const std::string& language)
{
    return ListCache(Source::Other, GetOtherDataCachePath(language)).IsFresh();
}

std::string ServerListRepositoryImpl::GetQuorDataCachePath(const std::string& language)
{
    return ListCachePath("quorserver.raw", language);
}

std::string ServerListRepositoryImpl::GetOtherDataCachePath(const std::string& language)
{
    return ListCachePath("otherserver.raw", language);
}

bool ServerListRepositoryImpl::GetQuorServerListFromServer(const std::string& language, Json::Value& out)
{
    Json::Value params;
    params["ignore_rolling"] = HasLimitedPackage(installed_);
    // The identifier is optional: without it the request goes out with no "dlid" member.
    if (const auto id = quorcrypto_hwid_str(kHardwareIdLength)) {
        params["dlid"] = *id;
    } else {
        PKG_LOG(LOG_ERR, "Failed to init hwid context");
    }
    return AskStore(http_, configuration_, "/appdepot/v3/getList", language, params, out);
}

bool ServerListRepositoryImpl::GetOtherServerListFromServer(const std::string& url,
                                                            const std::string& language, Json::Value& out)
{
    if (url.empty()) {
        PKG_LOG(LOG_ERR, "Failed to get other server list, url is empty");
        return false;
    }
    const Json::Value noParams(Json::objectValue);
    const ReplyDeadline deadline;
    // POST is tried only when GET fails. The type check follows both, so a GET that succeeds with,
    // say, a bare string is not repeated as POST.
    return (http_.RetrieveServerListViaGet(url, language, out, noParams) ||
            http_.RetrieveServerListViaPost(url, language, out, noParams)) &&
           (out.isArray() || out.isObject());
}

} // namespace QUORPackageCore
