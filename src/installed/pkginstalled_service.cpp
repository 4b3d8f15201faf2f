#include "installed/pkginstalled_service.h"

#include "metadata/pkg_third_party_check_limit.h"
#include "metadata/pkgdependence.h"
#include "quorpkg/info_service.h"
#include "quorpkg/privilege.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <quor/systemd.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace QUORPackageCore {
namespace {

using QUORPackageTool::DepPkgVector;
using QUORPackageTool::PackageBasicInfo;
using QUORPackageTool::PackageInfo;
using util::Member;
using ViewGetter = bool (PackageInstalledRepository::*)(Json::Value&);
namespace Privilege = QUORPackageTool::Privilege;

// Nothing when the view cannot be built.
std::optional<Json::Value> ViewOf(PackageInstalledRepository& repository, ViewGetter get)
{
    Json::Value view;
    if (!(repository.*get)(view)) {
        return std::nullopt;
    }
    return view;
}

std::vector<std::string> NamesIn(const Json::Value& object)
{
    return util::IfObject(object).getMemberNames();
}

// Depth first from `root`, each package after those it relates to. A package that is not `wanted` ends the
// walk there. Each is asked and entered once, which also ends cycles, and a long chain costs no call stack.
std::vector<std::string> PostOrder(const Json::Value& graph, const std::string& root,
                                   const std::function<bool(const std::string&)>& wanted)
{
    struct Visit {
        std::string name;
        std::vector<std::string> related;
        std::size_t next = 0;
    };
    std::vector<Visit> path;
    std::set<std::string> entered;
    const auto enter = [&](std::string name) {
        if (entered.insert(name).second && wanted(name)) {
            std::vector<std::string> related = NamesIn(Member(graph, name));
            path.push_back({std::move(name), std::move(related)});
        }
    };

    std::vector<std::string> order;
    for (enter(root); !path.empty();) {
        if (Visit& visit = path.back(); visit.next < visit.related.size()) {
            enter(std::move(visit.related[visit.next++]));
        } else {
            order.push_back(std::move(visit.name));
            path.pop_back();
        }
    }
    return order;
}

// What lies 1 to `level` steps from `root`.
std::set<std::string> Reachable(const Json::Value& graph, const std::string& root, int level)
{
    std::set<std::string> reached;
    for (std::vector<std::string> frontier{root}; level > 0 && !frontier.empty(); --level) {
        for (const std::string& name : std::exchange(frontier, {})) {
            for (std::string& related : NamesIn(Member(graph, name))) {
                if (reached.insert(related).second) {
                    frontier.push_back(std::move(related));
                }
            }
        }
    }
    return reached;
}

// The packages that one side of a break or conflict graph holds a rule against the candidate for.
std::vector<std::string> OwnersOfRulesMetBy(const PackageInfo& candidate, const Json::Value& side)
{
    const Json::Value& edges = Member(side, candidate.package);
    std::vector<std::string> owners = NamesIn(edges);
    std::erase_if(owners, [&](const std::string& owner) {
        const Json::Value& edge = edges[owner];
        const PackageBasicInfo rule(
            candidate.package, util::TextMember(edge, "v"), util::StringMember(edge, "max"),
            static_cast<QUORPackageTool::PKG_VERSION_COMPOP>(util::AsInt(Member(edge, "c")).value_or(0)));
        return !candidate.Basic().Satisfies(rule);
    });
    return owners;
}

std::optional<Json::Value> LoadPrivilege(const std::string& package)
{
    if (!util::IsPlainName(package)) {
        return std::nullopt;
    }
    // An older version left a registry that the package's account may write.
    const auto registry = QUORPackageTool::PackagePaths::Installed(package);
    return util::LoadJsonFileWithin(registry.Dir(), registry.Privilege(), QUORPackageTool::kPackageFileLimit);
}

} // namespace

PackageInstalledServiceImpl::PackageInstalledServiceImpl(PackageInstalledRepository& repository,
                                                         PackageInfoService& infoService)
    : repository_(repository), infoService_(infoService)
{
}

PackageInstalledServiceImpl::~PackageInstalledServiceImpl() = default;

bool PackageInstalledServiceImpl::LoadRecord(const std::string& language, PKG_INFO_ADDITIONAL mask,
                                             const std::string& name, PackageInfo& info)
{
    info.package = name;
    return mask == QUORPackageTool::InfoMask::kNone || GetPackage(language, mask, name, info);
}

bool PackageInstalledServiceImpl::AddRecord(const std::string& language, PKG_INFO_ADDITIONAL mask,
                                            const std::string& name, PackageMap& found)
{
    PackageInfo info;
    if (!LoadRecord(language, mask, name, info)) {
        return false;
    }
    found.insert_or_assign(name, std::move(info));
    return true;
}

bool PackageInstalledServiceImpl::GetStartOrderByName(const std::string& name, bool force,
                                                      const std::string& language, PKG_INFO_ADDITIONAL mask,
                                                      PackageList& order)
{
    return FindStartStopOrderByName(true, name, force, language, mask, order);
}

bool PackageInstalledServiceImpl::GetStopOrderByName(const std::string& name, bool force,
                                                     const std::string& language, PKG_INFO_ADDITIONAL mask,
                                                     PackageList& order)
{
    return FindStartStopOrderByName(false, name, force, language, mask, order);
}

bool PackageInstalledServiceImpl::FindStartStopOrderByName(bool isStart, const std::string& name, bool force,
                                                           const std::string& language,
                                                           PKG_INFO_ADDITIONAL mask, PackageList& order)
{
    const auto graph = ViewOf(repository_, &PackageInstalledRepository::GetDependencyGraph);
    if (!graph) {
        return false;
    }
    QUORPackageTool::VersionLimitPass limitPass;
    const QUORSystemdStatusSeries statusSeries;
    const auto needsAction = [&](const std::string& package) {
        return force || (isStart ? !manager_.isStarted(package, false) : manager_.isStarted(package, true));
    };
    const Json::Value& related = Member(*graph, isStart ? "dependees" : "dependers");
    for (const std::string& package : PostOrder(related, name, needsAction)) {
        PackageInfo info;
        if (!LoadRecord(language, mask, package, info)) {
            return false;
        }
        order.push_back(std::move(info));
    }
    return true;
}

bool PackageInstalledServiceImpl::GetDependeesByNameAndLevel(const std::string& name, int level,
                                                             const std::string& language,
                                                             PKG_INFO_ADDITIONAL mask, PackageMap& found)
{
    return FindDependenciesByRelationshipNameLevel("dependees", name, level, language, mask, found);
}

bool PackageInstalledServiceImpl::GetDependersByNameAndLevel(const std::string& name, int level,
                                                             const std::string& language,
                                                             PKG_INFO_ADDITIONAL mask, PackageMap& found)
{
    return FindDependenciesByRelationshipNameLevel("dependers", name, level, language, mask, found);
}

bool PackageInstalledServiceImpl::FindDependenciesByRelationshipNameLevel(const char* relationship,
                                                                          const std::string& name, int level,
                                                                          const std::string& language,
                                                                          PKG_INFO_ADDITIONAL mask,
                                                                          PackageMap& found)
{
    const auto graph = ViewOf(repository_, &PackageInstalledRepository::GetDependencyGraph);
    const auto add = [&](const std::string& package) { return AddRecord(language, mask, package, found); };
    return graph && std::ranges::all_of(Reachable(Member(*graph, relationship), name, level), add);
}

bool PackageInstalledServiceImpl::GetAllPackagesWhoMatchConstraints(const DepPkgVector& constraints,
                                                                    const std::string& language,
                                                                    PKG_INFO_ADDITIONAL mask,
                                                                    PackageMap& found)
{
    for (const PackageBasicInfo& constraint : constraints) {
        if (!IsInstalled(constraint.name)) {
            continue;
        }
        PackageInfo info;
        if (!GetPackage(language, mask, constraint.name, info)) {
            PKG_LOG(LOG_ERR, "Failed to load info, pkg=[%s]", constraint.name.c_str());
            return false;
        }
        if (info.Basic().Satisfies(constraint)) {
            found.insert_or_assign(constraint.name, std::move(info));
        }
    }
    return true;
}

bool PackageInstalledServiceImpl::GetConflictersByInfo(const PackageInfo& candidate,
                                                       const std::string& language, PKG_INFO_ADDITIONAL mask,
                                                       PackageMap& found)
{
    PackageMap named;
    const bool loaded =
        GetAllPackagesWhoMatchConstraints(candidate.install_conflict_packages, language, mask, named);
    for (auto& [name, info] : named) {
        if (!matchesAnyConstraint(info.Basic(), candidate.extra->install_break_packages) &&
            !matchesAnyConstraint(info.Basic(), candidate.extra->install_replace_packages)) {
            found.insert_or_assign(name, std::move(info));
        }
    }
    if (!loaded) {
        return false;
    }

    const auto graph = ViewOf(repository_, &PackageInstalledRepository::GetConflictGraph);
    if (!graph) {
        PKG_LOG(LOG_ERR, "Failed to load conflct graph");
        return false;
    }
    for (const std::string& name : OwnersOfRulesMetBy(candidate, Member(*graph, "conflicters"))) {
        if (!AddRecord(language, mask, name, found)) {
            PKG_LOG(LOG_ERR, "Failed to load info, pkg=[%s]", name.c_str());
            return false;
        }
    }
    return true;
}

bool PackageInstalledServiceImpl::GetBreakersByInfo(const PackageInfo& candidate, const std::string& language,
                                                    PKG_INFO_ADDITIONAL mask, PackageMap& found)
{
    const auto graph = ViewOf(repository_, &PackageInstalledRepository::GetBreakGraph);
    const auto add = [&](const std::string& package) { return AddRecord(language, mask, package, found); };
    return graph && std::ranges::all_of(OwnersOfRulesMetBy(candidate, Member(*graph, "breakers")), add);
}

bool PackageInstalledServiceImpl::GetJoineeGroupNamesByPrivilege(const Json::Value& privilege,
                                                                 std::set<std::string>& groups)
{
    std::set<std::string> packages;
    if (!Privilege::ResolveJoinPackageGroupNames(privilege, packages)) {
        PKG_LOG(LOG_ERR, "Failed to parse privilege, it should be an object array, pkg=[%s] field=[%s]",
                "packagename", "join-pkg-groupnames");
        return false;
    }
    for (const std::string& package : packages) {
        if (const auto joined = IsInstalled(package) ? LoadPrivilege(package) : std::nullopt) {
            groups.insert(Privilege::ResolveGroupName(*joined, package));
        }
    }
    return true;
}

bool PackageInstalledServiceImpl::GetJoinerUserNamesByName(const std::string& name,
                                                           std::set<std::string>& users)
{
    std::set<std::string> packages;
    if (!GetAllPackageNames(packages)) {
        PKG_LOG(LOG_ERR, "Failed to get installed package list");
        return false;
    }
    for (const std::string& package : packages) {
        const auto privilege = LoadPrivilege(package);
        std::set<std::string> joined;
        if (privilege && Privilege::ResolveJoinPackageGroupNames(*privilege, joined) &&
            joined.contains(name)) {
            users.insert(Privilege::ResolveUserName(*privilege, package));
        }
    }
    return true;
}

bool PackageInstalledServiceImpl::GetDataShareOwners(const std::string& share, std::set<std::string>& owners)
{
    const auto ownership = ViewOf(repository_, &PackageInstalledRepository::GetDataShareOwnership);
    if (!ownership) {
        return false;
    }
    const std::vector<std::string> names = NamesIn(Member(Member(*ownership, "owners"), share));
    owners.insert(names.begin(), names.end());
    return true;
}

bool PackageInstalledServiceImpl::GetAllPackages(const std::string& language, PKG_INFO_ADDITIONAL mask,
                                                 PackageMap& packages)
{
    return repository_.GetAllPackages(language, mask, packages);
}

bool PackageInstalledServiceImpl::GetPackage(const std::string& language, PKG_INFO_ADDITIONAL mask,
                                             const std::string& name, PackageInfo& info)
{
    return infoService_.LoadInfoByName(language, name, mask, info);
}

bool PackageInstalledServiceImpl::GetAppNamesByName(const std::string& name, std::set<std::string>& apps)
{
    const auto sketches = ViewOf(repository_, &PackageInstalledRepository::GetUiConfigSketches);
    if (!sketches) {
        return false;
    }
    const Json::Value& names = Member(Member(*sketches, name), "qvxappnames");
    for (const Json::Value& app : util::IfArray(names)) {
        if (auto text = util::AsString(app)) {
            apps.insert(std::move(*text));
        }
    }
    return names.isArray();
}

bool PackageInstalledServiceImpl::IsAppPrivilegeAllAllowed(const std::string& name)
{
    const auto sketches = ViewOf(repository_, &PackageInstalledRepository::GetUiConfigSketches);
    return sketches && util::FlagMember(Member(*sketches, name), "allUsers");
}

bool PackageInstalledServiceImpl::IsInstalled(const std::string& name)
{
    const auto existence = ViewOf(repository_, &PackageInstalledRepository::GetExistence);
    return existence && util::HasMember(*existence, name);
}

bool PackageInstalledServiceImpl::GetAllPackageNames(std::set<std::string>& names)
{
    const auto existence = ViewOf(repository_, &PackageInstalledRepository::GetExistence);
    if (!existence) {
        return false;
    }
    const std::vector<std::string> installed = NamesIn(*existence);
    names.insert(installed.begin(), installed.end());
    return true;
}

} // namespace QUORPackageCore
