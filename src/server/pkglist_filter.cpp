/*
 * Drops the entries of a keyed server list that this device should not be offered, judged by name,
 * by the entry's own fields, by version limits and by the installed packages. Each filter edits
 * the list in place through one removal helper, which covers both channels. A filter returns false
 * only when it cannot read the installed names, and the list is then unchanged.
 */
#include "quorpkg/server_list.h"

#include "metadata/pkg_third_party_check_limit.h"
#include "quorpkg/installed.h"
#include "server/pkglist_entries.h"
#include "tool/language.h"
#include "util/json.h"
#include "util/text.h"

#include <algorithm>

namespace QUORPackageCore {

using namespace QUORPackageTool;

namespace {

constexpr char kHiddenPackage[] = "BundledPkg38";

/// Removes the entries for which `unwanted(name, entry)` holds.
template <typename Predicate>
void RemoveEntries(Json::Value& list, const Predicate& unwanted)
{
    // Removal during the walk works because the iterator keeps its own copy of the names, and the
    // end position is fixed before the first removal.
    for (PackageEntryIterator it(list, true), end(list, false); it != end; ++it) {
        const auto [channel, entry] = *it;
        if (unwanted(it.GetName(), entry)) {
            // After this call `entry` refers to a destroyed value, so nothing may read it later in
            // the loop body.
            list[channel].removeMember(it.GetName());
        }
    }
}

} // namespace

ServerListFilterImpl::ServerListFilterImpl(ConfigurationService& configuration,
                                           PackageInstalledService& installed)
    : configuration_(configuration), installed_(installed)
{
}

bool ServerListFilterImpl::FilterHidden(Json::Value& list)
{
    RemoveEntries(list, [](const std::string& name, const Json::Value&) { return name == kHiddenPackage; });
    return true;
}

bool ServerListFilterImpl::FilterNotFreshInstallable(Json::Value& list)
{
    std::set<std::string> installed;
    if (!installed_.GetAllPackageNames(installed)) {
        return false;
    }
    RemoveEntries(list, [&](const std::string& name, const Json::Value& entry) {
        // An entry marked "no" stays for a package that is already installed, so that it can still
        // be upgraded.
        return util::TextMember(entry, "ctl_install") == "no" && !installed.contains(name);
    });
    return true;
}

bool ServerListFilterImpl::FilterLimited(Json::Value& list)
{
    const VersionLimits limits;
    RemoveEntries(list, [&](const std::string&, const Json::Value& entry) {
        return !limits.Admits(util::TextMember(entry, "package"), util::TextMember(entry, "version"));
    });
    return true;
}

bool ServerListFilterImpl::FilterBrokenByOthers(Json::Value& list)
{
    PackageInfo offered;
    RemoveEntries(list, [&](const std::string&, const Json::Value& entry) {
        offered.package = util::TextMember(entry, "package");
        offered.version = util::TextMember(entry, "version");
        PackageInstalledService::PackageMap breakers;
        // A lookup that returns false keeps the entry, just as an empty result does.
        return installed_.GetBreakersByInfo(offered, kDefaultLanguage, InfoMask::kNone, breakers) &&
               !breakers.empty();
    });
    return true;
}

bool ServerListFilterImpl::FilterForceReplacees(Json::Value& list)
{
    std::set<std::string> replacees;
    // All names are collected before the first removal, so an entry that is itself replaced still
    // displaces others, whatever the order.
    for (auto [channel, entry] : PackageEntries(list)) {
        const auto forced = util::OptionalTextMember(entry, "replaceforcepkgs");
        const auto replaced = util::OptionalTextMember(entry, "replacepkgs");
        if (!forced || !replaced) {
            continue;
        }
        const std::vector<std::string> names = ExpressionNames(*forced);
        // Forcing is all or nothing: with "a:b" forced and only "a" in "replacepkgs" the sizes are
        // 1 and 2, so the field is blanked and neither name is displaced.
        if (ForceReplacedNames(entry).size() == names.size()) {
            replacees.insert(names.begin(), names.end());
        } else {
            entry["replaceforcepkgs"] = "";
        }
    }
    RemoveEntries(list,
                  [&](const std::string& name, const Json::Value&) { return replacees.contains(name); });
    return true;
}

} // namespace QUORPackageCore
