/*
 * Turns the raw lists of the repository into the lists that callers are shown. Official replies
 * are reshaped from arrays into objects keyed by package name, then filtered by the state of the
 * device and completed with derived fields. Feed replies are ranked against each other and against
 * the store's names before the winners are merged into one list. Both full lists have their own
 * cache file on top of the repository's raw one, and a forced call passes both levels by.
 */
#include "quorpkg/server_list.h"

#include "quorpkg/package_info.h"
#include "quorpkg/server.h"
#include "server/pkglist_cache.h"
#include "server/pkglist_entries.h"
#include "tool/package_paths.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace QUORPackageCore {

using QUORPackageTool::PackageBasicInfo;

namespace {

// Reading and evicting share this name, so that EvictListCache() deletes the very file that
// GetQuorAll() loads.
constexpr char kQuorFilteredCache[] = "quorserver.filtered";

using Source = ListCache::Source;

void StoreUnlessEmpty(const ListCache& cache, const Json::Value& list)
{
    // The list itself is never empty here, as it holds both channel keys, so the channels have to
    // be checked one by one.
    if (!list[kStableChannel].empty() || !list[kBetaChannel].empty()) {
        cache.Store(list);
    }
}

/// Calls `visit(name, entry)` for each entry of the array `reply[key]`. Anything without a name that a
/// package can have is no entry: whoever reads such a name as a C string, a path or a log line would read
/// another.
template <typename Visitor>
void ForEachRawEntry(Json::Value& reply, const char* key, const Visitor& visit)
{
    // The check comes first because the non-const `reply[key]` below would add a missing key.
    if (!util::Member(reply, key).isArray()) {
        return;
    }
    for (Json::Value& entry : reply[key]) {
        if (const Json::Value& name = util::Member(entry, "package");
            name.isString() && QUORPackageTool::IsUsablePackageName(name.asString())) {
            // The name is passed as a separate string, so it stays valid when the visitor moves
            // the entry away.
            visit(name.asString(), entry);
        }
    }
}

// Both channels exist in the result even when the reply lacks them. Within a channel the last
// entry of a name wins: "a" with version 1 and then "a" with version 2 leaves version 2. Entries
// without a version are dropped, and so are top-level members other than those copied here.
Json::Value ReshapeServerList(Json::Value reply)
{
    Json::Value list;
    for (const auto& [key, channel] :
         {std::pair{"packages", kStableChannel}, {"beta_packages", kBetaChannel}}) {
        Json::Value& entries = list[channel] = Json::objectValue;
        ForEachRawEntry(reply, key, [&](const std::string& name, Json::Value& entry) {
            if (util::OptionalTextMember(entry, "version")) {
                entries[name] = std::move(entry);
            }
        });
    }
    for (const char* key : {"categories", "banners"}) {
        if (util::HasMember(reply, key)) {
            list[key] = std::move(reply[key]);
        }
    }
    return list;
}

void AddServerEntryFields(Json::Value& entry, bool beta, Source source)
{
    entry["id"] = entry["package"];
    if (util::TextMember(entry, "dname").empty()) {
        // "id" must be set before this line, as it serves as the display name when the entry
        // brings none.
        entry["dname"] = entry["id"];
    }
    entry["beta"] = beta;
    entry["source"] = source == Source::Quor ? "quor" : "others";
}

void CompleteOfficialEntries(Json::Value& list)
{
    // The binding copies only the pair; `entry` is a reference into the list, so the fields land
    // there.
    for (auto [channel, entry] : PackageEntries(list)) {
        AddServerEntryFields(entry, channel == kBetaChannel, Source::Quor);
    }
}

/// Decides which entries of the feeds are listed: the official store wins, and then the newest version. A
/// name counts at most kOffersOfOneName offers, so that the work stays linear in the size of the feeds.
class FeedRanking {
public:
    FeedRanking(Json::Value& feeds, Json::Value& official)
    {
        // Names count even if their entry has no version or would be filtered out of the official
        // list, so a feed cannot offer a package that the store has hidden.
        const auto addOfficial = [&](const std::string& name, const Json::Value&) { official_.insert(name); };
        if (util::HasMember(official, "packages")) {
            ForEachRawEntry(official, "packages", addOfficial);
            ForEachRawEntry(official, "beta_packages", addOfficial);
        }
        std::unordered_map<std::string, std::size_t> seen;
        for (Json::Value& feed : feeds) {
            ForEachRawEntry(feed, "packages", [&](const std::string& name, const Json::Value& entry) {
                // The 64th offer finds 63 and is counted. The 65th finds 64, is logged and is
                // skipped, and later ones are skipped without a further log line.
                if (seen[name]++ == kOffersOfOneName) {
                    PKG_LOG(LOG_WARNING, "Leave out further offers of one name, pkg=[%s]", name.c_str());
                }
                if (seen[name] > kOffersOfOneName) {
                    return;
                }
                // Entries are remembered by address, so `feeds` must outlive the ranking and its
                // arrays must not grow or shrink meanwhile.
                counted_.insert(&entry);
                if (const auto version = util::OptionalTextMember(entry, "version")) {
                    offers_[name].emplace_back(name, *version);
                }
            });
        }
    }

    /// Whether the entry is not listed: it is outranked, or without a version it offers nothing to install.
    bool IsLeftOut(const std::string& name, const Json::Value& entry) const
    {
        const auto version = util::OptionalTextMember(entry, "version");
        if (!version || official_.contains(name) || !counted_.contains(&entry)) {
            return true;
        }
        // The order of versions is not total, so there is no highest one to compare with.
        const PackageBasicInfo offer(name, *version);
        // at() finds the name, because a counted entry with a version has added its own offer.
        // That offer does no harm among the rivals, as a version is not lower than itself.
        return std::ranges::any_of(offers_.at(name), [&](const PackageBasicInfo& rival) {
            return offer.compare(rival, QUORPackageTool::PKG_VERSION_LT);
        });
    }

private:
    std::unordered_set<std::string> official_;
    std::unordered_map<std::string, std::vector<PackageBasicInfo>> offers_;
    std::unordered_set<const Json::Value*> counted_;
};

// Root trusts the keys that a feed names for its packages, so only a feed that no one in between can speak
// for may name them.
void UpdateKeyrings(const std::string& url, const Json::Value& feed)
{
    if (!url.starts_with("https://")) {
        return;
    }
    const Json::Value& keyrings = util::Member(feed, "keyrings");
    // A failed key update is only logged, and the feed's packages are still merged.
    if (keyrings.isArray() && !QUORPackageServer::PMSUpdatePkgServerKey(url, keyrings)) {
        PKG_LOG(LOG_ERR, "Failed to update keyring, url=[%s]", util::WithoutCredentials(url).c_str());
    }
}

void MergeFeeds(Json::Value feeds, Json::Value official, Json::Value& list)
{
    // The ranking must see all feeds before the loop moves any entry out, because it reads their
    // versions.
    const FeedRanking ranking(feeds, official);
    // JsonCpp returns the names sorted, so among equal versions in one channel the feed whose
    // address sorts last wins.
    for (const std::string& url : feeds.getMemberNames()) {
        UpdateKeyrings(url, feeds[url]);
        ForEachRawEntry(feeds[url], "packages", [&](const std::string& name, Json::Value& entry) {
            if (!ranking.IsLeftOut(name, entry)) {
                // Ranking ignores the channel: a beta 2.0 of one feed leaves out a stable 1.0 of
                // another, and only the beta entry is listed.
                const bool beta = util::FlagMember(entry, "beta");
                AddServerEntryFields(entry, beta, Source::Other);
                list[beta ? kBetaChannel : kStableChannel][name] = std::move(entry);
            }
        });
    }
}

} // namespace

ServerListServiceImpl::ServerListServiceImpl(ServerListRepository& repository, ServerListFilter& filter)
    : repository_(repository), filter_(filter)
{
}

bool ServerListServiceImpl::GetQuorHistoryByPackages(const std::string& language,
                                                     std::vector<PackageNameVersion> packages,
                                                     Json::Value& out)
{
    if (!repository_.GetQuorHistoryByPackages(language, std::move(packages), out)) {
        return false;
    }
    // No filter runs on restore lists, and no cache is involved.
    out = ReshapeServerList(std::move(out));
    CompleteOfficialEntries(out);
    return true;
}

bool ServerListServiceImpl::GetQuorAll(bool force, const std::string& language, Json::Value& out)
{
    // Constructed before the filters run, because the constructor notes the moment of the registry
    // read. If it were made after them, a package installed in between could leave an outdated
    // list looking current.
    const ListCache cache(Source::Quor, GetQuorDataCachePath(language), ListCache::Basis::Registry);
    if (!force && cache.Load(out)) {
        return true;
    }
    if (!repository_.GetQuorAll(force, language, out)) {
        return false;
    }

    // The filters and the completion walk keyed channels, so the arrays must be reshaped first.
    out = ReshapeServerList(std::move(out));
    filter_.FilterHidden(out);
    filter_.FilterNotFreshInstallable(out);
    filter_.FilterLimited(out);
    filter_.FilterBrokenByOthers(out);
    // Last, so that an entry that is not offered displaces no other.
    filter_.FilterForceReplacees(out);
    CompleteOfficialEntries(out);
    StoreUnlessEmpty(cache, out);
    return true;
}

bool ServerListServiceImpl::GetOtherAll(bool force, const std::string& language, Json::Value& out)
{
    // No filter by installed packages is applied to this list, so the default basis fits; age and
    // changes of the feeds file make it stale.
    const ListCache cache(Source::Other, GetOtherDataCachePath(language));
    if (!force && cache.Load(out)) {
        return true;
    }
    // Local values keep `out` untouched when either list cannot be had. The official one is needed
    // to know which names the store already takes.
    Json::Value feeds;
    Json::Value official;
    if (!repository_.GetOtherAll(force, language, feeds) ||
        !repository_.GetQuorAll(force, language, official)) {
        return false;
    }

    util::MakeObject(out);
    // Resetting both channels drops entries that the caller's value may have held.
    out[kStableChannel] = Json::objectValue;
    out[kBetaChannel] = Json::objectValue;
    MergeFeeds(std::move(feeds), std::move(official), out);
    StoreUnlessEmpty(cache, out);
    return true;
}

bool ServerListServiceImpl::HasQuorAll(const std::string& language)
{
    // This asks about the raw file and not the filtered one: true means that an unforced
    // GetQuorAll() may still have to filter, but normally without a fetch.
    return repository_.HasQuorAll(language);
}

bool ServerListServiceImpl::HasOtherAll(const std::string& language)
{
    return repository_.HasOtherAll(language);
}

int ServerListServiceImpl::EvictListCache(const std::string& language)
{
    // Only the list filtered by the installed packages is deleted. The raw one stays, so the next
    // call can filter it anew without asking the store. The result is 0 even if the deletion
    // fails, which Evict() logs.
    ListCache(Source::Quor, ListCachePath(kQuorFilteredCache, language)).Evict();
    return 0;
}

std::string ServerListServiceImpl::GetQuorDataCachePath(const std::string& language)
{
    // The repository has a method of the same name for its raw file. Both files lie in one
    // directory, so their names must differ.
    return ListCachePath(kQuorFilteredCache, language);
}

std::string ServerListServiceImpl::GetOtherDataCachePath(const std::string& language)
{
    return ListCachePath("otherserver.filtered", language);
}

} // namespace QUORPackageCore
