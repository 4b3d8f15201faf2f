#include "metadata/pkgdependence.h"

#include "quorpkg/dependency.h"
#include "quorpkg/graph.h"
#include "quorpkg/installed.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/server_list.h"
#include "tool/language.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace QUORPackageTool {
namespace {

using QUORPackageCore::Modules;

// The position of each package in a list; of two with one name, the later.
using NameIndex = std::unordered_map<std::string_view, std::size_t>;

NameIndex IndexByName(const std::vector<PackageInfo>& pkgs)
{
    NameIndex index(pkgs.size());
    for (std::size_t i = 0; i < pkgs.size(); ++i) {
        index[pkgs[i].package] = i;
    }
    return index;
}

// The packages that package `i` of the list depends on, each once. Dependencies on packages outside the list
// and version constraints play no part in an order, and a package that lists itself (as packages may, since
// their units are generated so) is no cycle.
std::vector<std::size_t> DependenciesOf(std::size_t i, const std::vector<PackageInfo>& pkgs,
                                        const NameIndex& index)
{
    std::vector<std::size_t> dependencies;
    for (const PackageBasicInfo& dep : pkgs[i].install_dep_packages) {
        if (const auto found = index.find(dep.name); found != index.end() && found->second != i) {
            dependencies.push_back(found->second);
        }
    }
    return dependencies;
}

Graph DependencyGraph(const std::vector<PackageInfo>& pkgs, const NameIndex& index)
{
    Graph graph(pkgs.size());
    for (const PackageInfo& info : pkgs) {
        graph.addVertex(info.package);
    }
    for (std::size_t i = 0; i < pkgs.size(); ++i) {
        for (const std::size_t dependency : DependenciesOf(i, pkgs, index)) {
            graph.addEdge(i, dependency);
        }
    }
    return graph;
}

// The names along a cycle through the package at `start`, it first; empty when none leads back to it.
std::vector<std::string> CycleThrough(std::size_t start, const std::vector<PackageInfo>& pkgs,
                                      const NameIndex& index)
{
    // Each package that is reached, with the one from which it was first reached.
    std::vector<std::optional<std::size_t>> from(pkgs.size());
    std::vector<std::size_t> pending = {start};
    while (!pending.empty()) {
        const std::size_t at = pending.back();
        pending.pop_back();
        for (const std::size_t dependency : DependenciesOf(at, pkgs, index)) {
            if (dependency == start) {
                std::vector<std::string> cycle;
                for (std::optional<std::size_t> step = at; step; step = from[*step]) {
                    cycle.push_back(pkgs[*step].package);
                }
                std::ranges::reverse(cycle);
                return cycle;
            }
            if (!from[dependency]) {
                from[dependency] = at;
                pending.push_back(dependency);
            }
        }
    }
    return {};
}

void LogMissingDependencies(const std::vector<PackageInfo>& pkgs, const NameIndex& index)
{
    for (const PackageInfo& info : pkgs) {
        for (const PackageBasicInfo& dep : info.install_dep_packages) {
            if (!index.contains(dep.name)) {
                PKG_LOG(LOG_ERR, "Failed to find the dependecence between %s and %s", info.package.c_str(),
                        dep.name.c_str());
            }
        }
    }
}

std::vector<PackageInfo> RecordsOf(const std::vector<std::string>& names,
                                   const std::vector<PackageInfo>& pkgs, const NameIndex& index)
{
    std::vector<PackageInfo> records;
    records.reserve(names.size());
    for (const std::string& name : names) {
        records.push_back(pkgs[index.at(name)]);
    }
    return records;
}

bool loadServerPackageList(const char* language, bool includeBeta, std::vector<PackageInfo>& out)
{
    if (!language) {
        PKG_LOG(LOG_ERR, "Failed to process, lang  should not be empty");
        return false;
    }
    Json::Value list;
    if (!Modules::getServerListService().GetQuorAll(false, language, list)) {
        PKG_LOG(LOG_ERR, "Failed to query package server");
        return false;
    }
    for (const auto& [channel, entry] : QUORPackageCore::PackageEntries(list)) {
        if (!includeBeta && channel == QUORPackageCore::kBetaChannel) {
            continue;
        }
        PackageInfo info;
        if (!PMSMapJsonToPackageInfo(entry, info)) {
            PKG_LOG(LOG_ERR, "Failed to map json data to PackageInfo");
            return false;
        }
        out.push_back(std::move(info));
    }
    return true;
}

void jsonToPackageInfoMap(const Json::Value& channel, std::map<std::string, PackageInfo>& packages)
{
    if (!channel.isObject()) {
        return;
    }
    for (auto entry = channel.begin(); entry != channel.end(); ++entry) {
        PackageInfo info;
        if (PMSMapJsonToPackageInfo(*entry, info)) {
            packages[entry.name()] = std::move(info);
        } else {
            PKG_LOG(LOG_ERR, "Failed to map json data to PackageInfo for %s", entry.name().c_str());
        }
    }
}

} // namespace

bool PackageManager::topologicalSortPkgs(std::vector<PackageInfo>* pkgs, std::vector<std::string>& order)
{
    std::vector<PackageInfo> installed;
    if (!pkgs) {
        enumPackageInfo(installed, nullptr, InfoMask::kDependentPackages);
        pkgs = &installed;
    }

    Graph graph = DependencyGraph(*pkgs, IndexByName(*pkgs));
    if (!graph.topologicalSort()) {
        std::vector<std::string> names;
        for (const PackageInfo& info : *pkgs) {
            names.push_back(info.package);
        }
        PKG_LOG(LOG_ERR, "Failed to do toposort, found cycle in %s", util::Join(names, ", ").c_str());
        return false;
    }
    order = std::move(graph.getResult());
    return true;
}

bool PackageManager::getDependencyOrder(std::vector<std::string>& order)
{
    return topologicalSortPkgs(nullptr, order);
}

bool PackageManager::getDependencyOrder(const char* name, std::vector<std::string>& order, bool force)
{
    if (!name) {
        return false;
    }
    QUORPackageCore::PackageInstalledService::PackageList stopOrder;
    if (!Modules::getPackageInstalledService().GetStopOrderByName(name, force, kDefaultLanguage,
                                                                  InfoMask::kNone, stopOrder)) {
        PKG_LOG(LOG_ERR, "Failed to calculate stop order, pkg=[%s]", name);
        return false;
    }
    for (const PackageInfo& info : stopOrder) {
        order.push_back(info.package);
    }
    if (order.empty()) {
        order.emplace_back(name);
    }
    return true;
}

std::vector<std::string> DependencyCycle(const std::vector<PackageInfo>& pkgs)
{
    const NameIndex index = IndexByName(pkgs);
    for (std::size_t start = 0; start < pkgs.size(); ++start) {
        if (std::vector<std::string> cycle = CycleThrough(start, pkgs, index); !cycle.empty()) {
            return cycle;
        }
    }
    return {};
}

std::vector<std::string> DependencyCycleWith(const PackageInfo& candidate, PackageManager& manager)
{
    std::vector<PackageInfo> pkgs;
    manager.enumPackageInfo(pkgs, nullptr, InfoMask::kDependentPackages);
    // Being last, it takes over the edges that would lead to its installed version. A cycle among the
    // installed packages alone is theirs: it does not keep another package out.
    pkgs.push_back(candidate);
    return CycleThrough(pkgs.size() - 1, pkgs, IndexByName(pkgs));
}

std::string DescribeCycle(const std::vector<std::string>& cycle)
{
    if (cycle.empty()) {
        return "a cycle";
    }
    const std::vector<std::string> head(cycle.begin(), cycle.end() - 1);
    return "a cycle between " + util::Join(head, ", ") + " and " + cycle.back();
}

bool HasDependencyCycle(const PackageInfo& candidate, PackageManager& manager)
{
    if (DependencyCycleWith(candidate, manager).empty()) {
        return false;
    }
    PKG_LOG(LOG_ERR, "Failed to install [%s], found cycle in its dependencies", candidate.package.c_str());
    return true;
}

bool PackageManager::getAncestryDependencyOrder(const char* name, std::vector<PackageInfo>& pkgs,
                                                std::vector<std::string>& order)
{
    if (!name) {
        return false;
    }
    const NameIndex index = IndexByName(pkgs);
    const auto start = index.find(name);
    if (start == index.end()) {
        return true;
    }

    LogMissingDependencies(pkgs, index);
    Graph graph = DependencyGraph(pkgs, index);
    graph.visit(start->second);
    std::vector<PackageInfo> reached = RecordsOf(graph.getResult(), pkgs, index);
    if (!topologicalSortPkgs(&reached, order)) {
        return false;
    }
    pkgs = RecordsOf(order, pkgs, index);
    return true;
}

bool PackageManager::getAncestryDepOrderByServer(const char* name, const char* language,
                                                 std::vector<PackageInfo>& out)
{
    if (!name || !language) {
        setResult(kErrGeneral);
        PKG_LOG(LOG_ERR, "Failed to process, lang or pkgname should not be empty");
        return false;
    }
    std::vector<PackageInfo> offered;
    if (!loadServerPackageList(language, false, offered)) {
        setResult(kErrTransfer);
        return false;
    }
    if (std::ranges::find(offered, name, &PackageInfo::package) == offered.end()) {
        setResult(kErrNotInstalled);
        return false;
    }
    std::vector<std::string> order;
    if (!getAncestryDependencyOrder(name, offered, order)) {
        setResult(kErrGeneral);
        PKG_LOG(LOG_ERR, "Failed to get dependecy of package [%s]", name);
        return false;
    }
    out = std::move(offered);
    return true;
}

bool PackageManager::getPackageInfoFromQuorServer(const char* language, std::vector<PackageInfo>& out)
{
    return loadServerPackageList(language, true, out);
}

bool FetchServerList(bool official, bool force, const std::string& language, Json::Value& list)
{
    QUORPackageCore::ServerListService& lists = Modules::getServerListService();
    return official ? lists.GetQuorAll(force, language, list) : lists.GetOtherAll(force, language, list);
}

bool loadServerPackageMaps(bool official, const char* language, std::map<std::string, PackageInfo>& stable,
                           std::map<std::string, PackageInfo>& beta)
{
    Json::Value list;
    if (!FetchServerList(official, false, LanguageOrDefault(language), list)) {
        PKG_LOG(LOG_ERR, "Failed to get %s package list from server", official ? "quor" : "other");
        return false;
    }
    jsonToPackageInfoMap(util::Member(list, QUORPackageCore::kStableChannel), stable);
    jsonToPackageInfoMap(util::Member(list, QUORPackageCore::kBetaChannel), beta);
    if (!official) {
        stable.merge(beta);
        beta.clear();
    }
    return true;
}

} // namespace QUORPackageTool
