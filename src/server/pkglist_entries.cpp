#include "server/pkglist_entries.h"

#include "quorpkg/server_list.h"
#include "util/json.h"
#include "util/text.h"

namespace QUORPackageCore {

void FlattenChannels(Json::Value& list)
{
    Json::Value& stable = list["packages"] = Json::arrayValue;
    Json::Value& beta = list["beta_packages"] = Json::arrayValue;
    for (auto [channel, entry] : PackageEntries(list)) {
        (channel == kStableChannel ? stable : beta).append(std::move(entry));
    }
    list.removeMember(kStableChannel);
    list.removeMember(kBetaChannel);
}

std::vector<std::string> ForceReplacedNames(const Json::Value& entry)
{
    const std::string replaced = util::TextMember(entry, "replacepkgs");
    std::vector<std::string> names = util::Tokenize(util::TextMember(entry, "replaceforcepkgs"), ":");
    std::erase_if(names, [&](const std::string& name) { return !util::Contains(replaced, name); });
    return names;
}

} // namespace QUORPackageCore
