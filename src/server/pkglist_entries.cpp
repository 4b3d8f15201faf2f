/*
 * Reshapes a keyed package list into plain arrays and cuts constraint texts into package names,
 * which the force-replace filter builds on.
 */
#include "server/pkglist_entries.h"

#include "quorpkg/dependency.h"
#include "quorpkg/server_list.h"
#include "util/json.h"

#include <algorithm>
#include <unordered_set>

namespace QUORPackageCore {

void FlattenChannels(Json::Value& list)
{
    Json::Value& stable = list["packages"] = Json::arrayValue;
    Json::Value& beta = list["beta_packages"] = Json::arrayValue;
    for (auto [channel, entry] : PackageEntries(list)) {
        (channel == kStableChannel ? stable : beta).append(std::move(entry));
    }
    // The loop has moved the entries out, so what is left under the channel keys is emptied
    // values.
    list.removeMember(kStableChannel);
    list.removeMember(kBetaChannel);
}

std::vector<std::string> ExpressionNames(std::string_view list)
{
    std::vector<std::string> names;
    for (std::size_t start = 0; start < list.size();) {
        // For "a<2:b" the pieces are 0 to 3 and 4 to 5; the last has no colon, so the size stands
        // in for npos.
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start) {
            QUORPackageTool::PackageBasicInfo constraint;
            QUORPackageTool::PMSExplodeDepPKGString(std::string(list.substr(start, end - start)).c_str(),
                                                    constraint);
            names.push_back(std::move(constraint.name));
        }
        start = end + 1;
    }
    return names;
}

std::vector<std::string> ForceReplacedNames(const Json::Value& entry)
{
    const std::vector<std::string> replacedNames = ExpressionNames(util::TextMember(entry, "replacepkgs"));
    // The views borrow from `replacedNames`, which must stay alive and unchanged while the set is
    // used.
    const std::unordered_set<std::string_view> replaced(replacedNames.begin(), replacedNames.end());
    std::vector<std::string> names = ExpressionNames(util::TextMember(entry, "replaceforcepkgs"));
    // Order and duplicates survive, because FilterForceReplacees compares the number of names with
    // that of the whole field.
    std::erase_if(names, [&](const std::string& name) { return !replaced.contains(name); });
    return names;
}

} // namespace QUORPackageCore
