// The merge of the feeds of other sources with the official store's list, as the list service makes it. The
// input is NUL-separated replies: the official store's first, then one for each feed.

#include "fuzz_support.h"
#include "quorpkg/package_info.h"
#include "quorpkg/server_list.h"
#include "server/pkgcurltool.h"
#include "server/pkglist_entries.h"
#include "util/json.h"

#include <json/json.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

using namespace QUORPackageCore;
using QUORPackageTool::PackageBasicInfo;

namespace {

constexpr std::size_t kFeeds = 100;

std::size_t CountValues(const Json::Value& value)
{
    std::size_t values = 1;
    if (value.isArray() || value.isObject()) {
        for (const Json::Value& child : value) {
            values += CountValues(child);
        }
    }
    return values;
}

/// The replies as the repository hands them on: the feeds keyed by URL, each a list of "packages", while
/// together they stay within the bounds of one reply.
class Replies : public ServerListRepository {
public:
    explicit Replies(std::string_view input)
    {
        std::vector<std::string_view> pieces;
        for (std::size_t end = input.find('\0'); end != std::string_view::npos; end = input.find('\0')) {
            pieces.push_back(input.substr(0, end));
            input.remove_prefix(end + 1);
        }
        pieces.push_back(input);
        official_ = QUORPackageTool::ParseReply(pieces.front()).value_or(Json::nullValue);
        std::size_t values = 0;
        for (std::size_t index = 1; index < pieces.size() && index <= kFeeds; ++index) {
            std::optional<Json::Value> reply = QUORPackageTool::ParseReply(pieces[index]);
            if (!reply || (values += CountValues(*reply)) > QUORPackageTool::kReplyElements) {
                continue;
            }
            const std::string url = "http://feed/" + std::to_string(100 + index);
            if (reply->isArray()) {
                (feeds_[url] = Json::objectValue)["packages"] = std::move(*reply);
            } else if (util::Member(*reply, "packages").isArray()) {
                // Keyrings go to a program of their own, which the merge only starts.
                reply->removeMember("keyrings");
                feeds_[url] = std::move(*reply);
            }
        }
    }

    bool IsOfficialListed() const { return official_.isObject(); }
    const Json::Value& Official() const { return official_; }
    const Json::Value& Feeds() const { return feeds_; }

    bool GetQuorHistoryByPackages(const std::string&, std::vector<PackageNameVersion>, Json::Value&) override
    {
        return false;
    }
    bool GetQuorAll(bool, const std::string&, Json::Value& out) override
    {
        out = official_;
        return IsOfficialListed();
    }
    bool GetOtherAll(bool, const std::string&, Json::Value& out) override
    {
        out = feeds_;
        return true;
    }
    bool HasQuorAll(const std::string&) override { return false; }
    bool HasOtherAll(const std::string&) override { return false; }

private:
    Json::Value official_;
    Json::Value feeds_{Json::objectValue};
};

class NoFilter : public ServerListFilter {
public:
    bool FilterNotFreshInstallable(Json::Value&) override { return true; }
    bool FilterLimited(Json::Value&) override { return true; }
    bool FilterBrokenByOthers(Json::Value&) override { return true; }
    bool FilterForceReplacees(Json::Value&) override { return true; }
    bool FilterHidden(Json::Value&) override { return true; }
};

/// Calls `visit(name, entry)` for each entry of `reply[key]` that names its package, as the merge reads them.
template <typename Visitor>
void ForEachOffer(const Json::Value& reply, const char* key, const Visitor& visit)
{
    if (const Json::Value& entries = util::Member(reply, key); entries.isArray()) {
        for (const Json::Value& entry : entries) {
            if (const Json::Value& name = util::Member(entry, "package"); name.isString()) {
                visit(name.asString(), entry);
            }
        }
    }
}

// A reply without "packages" is no list of the store's, and its "beta_packages" count for nothing.
std::set<std::string> OfficialNames(const Json::Value& official)
{
    std::set<std::string> names;
    if (util::HasMember(official, "packages")) {
        for (const char* key : {"packages", "beta_packages"}) {
            ForEachOffer(official, key,
                         [&](const std::string& name, const Json::Value&) { names.insert(name); });
        }
    }
    return names;
}

/// The versions that the merge weighs for each name: the first offers of it, in the order of the feeds.
std::map<std::string, std::vector<PackageBasicInfo>> WeighedOffers(const Json::Value& feeds)
{
    std::map<std::string, std::size_t> seen;
    std::map<std::string, std::vector<PackageBasicInfo>> offers;
    for (const Json::Value& feed : feeds) {
        ForEachOffer(feed, "packages", [&](const std::string& name, const Json::Value& entry) {
            const auto version = util::OptionalTextMember(entry, "version");
            if (seen[name]++ < kOffersOfOneName && version) {
                offers[name].emplace_back(name, *version);
            }
        });
    }
    return offers;
}

bool IsLower(const std::string& name, const std::string& version, const PackageBasicInfo& rival)
{
    return PackageBasicInfo(name, version).compare(rival, QUORPackageTool::PKG_VERSION_LT);
}

void CheckEntry(const std::string& channel, const std::string& name, const Json::Value& entry)
{
    FUZZ_CHECK(entry.isObject());
    FUZZ_CHECK(util::StringMember(entry, "package") == name && util::StringMember(entry, "id") == name);
    FUZZ_CHECK(util::OptionalTextMember(entry, "version").has_value());
    FUZZ_CHECK(util::StringMember(entry, "source") == "others");
    FUZZ_CHECK(util::BoolMember(entry, "beta", channel == kStableChannel) == (channel == kBetaChannel));
    FUZZ_CHECK(!util::TextMember(entry, "dname").empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::CallBounds bounds(size, fuzz::kListCall);
    Replies replies({reinterpret_cast<const char*>(data), size});
    NoFilter filter;
    ServerListServiceImpl service(replies, filter);
    Json::Value list;
    const bool merged = service.GetOtherAll(true, "enu", list);
    FUZZ_CHECK(merged == replies.IsOfficialListed());
    if (!merged) {
        return 0;
    }

    const std::set<std::string> official = OfficialNames(replies.Official());
    const auto offers = WeighedOffers(replies.Feeds());
    FUZZ_CHECK(list.isObject() && list.size() == 2);
    for (const char* channel : {kStableChannel, kBetaChannel}) {
        FUZZ_CHECK(list[channel].isObject());
        for (const std::string& name : list[channel].getMemberNames()) {
            const Json::Value& entry = list[channel][name];
            CheckEntry(channel, name, entry);
            FUZZ_CHECK(!official.contains(name));
            const std::string version = util::OptionalTextMember(entry, "version").value();
            for (const PackageBasicInfo& rival : offers.at(name)) {
                FUZZ_CHECK(!IsLower(name, version, rival));
            }
        }
    }
    return 0;
}
