/*
 * Scans the folders of the installed packages and derives from their records the JSON views that
 * other units query, such as who depends on whom. A request for a view goes through GetView, which
 * finds its row in kViews, answers from the cache when it can, and otherwise runs the row's
 * builder and stores the result. The builders call back into the repository for their input,
 * either for a full scan or for the existence view. The cache has two levels, a map in the object
 * and a file for each view, and they are dropped separately: package events clear the map,
 * EvictCache deletes the files.
 */
#include "quorpkg/installed.h"

#include "quorpkg/events.h"
#include "quorpkg/files.h"
#include "tool/language.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageCore {
namespace {

using QUORPackageTool::kPackagesDir;
using QUORPackageTool::PackageBasicInfo;
using QUORPackageTool::PackageInfo;
using QUORPackageTool::PackagePaths;

// Each value needs a row in kViews, because GetView uses the row it looks up without checking that
// there is one.
enum class View {
    Existence,
    DependencyGraph,
    BreakGraph,
    ConflictGraph,
    DataShareOwnership,
    UiConfigSketches,
};
namespace InfoMask = QUORPackageTool::InfoMask;

// False, with errno, when the entry cannot be examined.
bool AddPackage(const std::string& dir, const std::string& language, PKG_INFO_ADDITIONAL mask,
                std::map<std::string, PackageInfo>& packages)
{
    struct stat status {};
    if (stat(dir.c_str(), &status) != 0) {
        // A dangling link, or a package that is being removed, is no failure.
        return errno == ENOENT || errno == ENOTDIR;
    }
    // A plain file, or a folder whose INFO does not load, is passed over and still counts as
    // success, so one bad package does not end the scan.
    if (PackageInfo info; S_ISDIR(status.st_mode) && PMSLoadPKGInfoFile(dir, info, language.c_str(), mask)) {
        // The key is the name that the INFO gives, not that of the folder; should two folders give
        // the same one, the later replaces the earlier. It is copied first because the record is
        // moved away in the next call.
        const std::string name = info.package;
        packages.insert_or_assign(name, std::move(info));
    }
    return true;
}

// A view to which each package's record contributes.
template <PKG_INFO_ADDITIONAL Mask, void (*Add)(const PackageInfo&, Json::Value&)>
bool BuildFromScan(PackageInstalledRepository& repository, Json::Value& view)
{
    std::map<std::string, PackageInfo> packages;
    if (!repository.GetAllPackages(QUORPackageTool::kDefaultLanguage, Mask, packages)) {
        PKG_LOG(LOG_ERR, "Failed to get installed package infos");
        return false;
    }
    // The map is sorted, so packages contribute in order of name. With none installed the view
    // stays null, and the build still succeeds.
    for (const auto& [name, info] : packages) {
        Add(info, view);
    }
    return true;
}

void AddExistence(const PackageInfo& info, Json::Value& view)
{
    view[info.package] = 1;
}

// Each dependency is stored in both directions, so that either question is one lookup: if a needs
// b, dependees.a.b and dependers.b.a are both 1. The needed package gets its entry whether or not
// it is installed.
void AddDependencies(const PackageInfo& info, Json::Value& view)
{
    for (const PackageBasicInfo& needed : info.install_dep_packages) {
        view["dependees"][info.package][needed.name] = 1;
        view["dependers"][needed.name][info.package] = 1;
    }
}

Json::Value EdgeOf(const PackageBasicInfo& rule)
{
    Json::Value edge;
    edge["c"] = static_cast<int>(rule.op);
    edge["v"] = rule.version;
    if (rule.op == QUORPackageTool::PKG_VERSION_RANGE) {
        edge["max"] = rule.extra->max_version;
    }
    return edge;
}

// As with dependencies, one rule makes two entries, but here each carries the version condition: a
// rule of a on b puts the same edge at breakees.a.b and breakers.b.a.
void AddBreaks(const PackageInfo& info, Json::Value& view)
{
    for (const PackageBasicInfo& rule : info.extra->install_break_packages) {
        view["breakees"][info.package][rule.name] = EdgeOf(rule);
        view["breakers"][rule.name][info.package] = EdgeOf(rule);
    }
}

void AddConflicts(const PackageInfo& info, Json::Value& view)
{
    for (const PackageBasicInfo& rule : info.install_conflict_packages) {
        view["conflictees"][info.package][rule.name] = EdgeOf(rule);
        view["conflicters"][rule.name][info.package] = EdgeOf(rule);
    }
}

// Goes two levels down, through scripts to their applications, and takes those that have a type.
// The allUsers flag is for the whole package: with one application that sets it and one that does
// not, true || false keeps it true.
void AddUiApplications(const Json::Value& config, Json::Value& sketch)
{
    for (const Json::Value& script : util::IfObject(config)) {
        for (const std::string& app : util::IfObject(script).getMemberNames()) {
            if (util::HasMember(script[app], "type")) {
                sketch["allUsers"] =
                    util::FlagMember(sketch, "allUsers") || util::FlagMember(script[app], "allUsers");
                sketch["qvxappnames"].append(app);
            }
        }
    }
}

void AddUiSketch(const PackageInfo& info, Json::Value& view)
{
    // The name comes from the INFO and becomes part of a path below, so it has to be a plain name
    // first.
    if (info.qvxuidir.empty() || !util::IsPlainName(info.package)) {
        return;
    }
    // The package's account owns its target, and the sketch is for everyone to read.
    const std::string target = PackagePaths::Installed(info.package).Target();
    Json::Value sketch;
    // The configs of several folders add up to one sketch; one that cannot be loaded contributes
    // nothing.
    for (const auto& [key, directory] : info.extra->ui_dirs) {
        if (const auto config =
                util::LoadJsonFileWithin(target, PackagePaths::At(target).File(directory + "/config"),
                                         QUORPackageTool::kPackageFileLimit)) {
            AddUiApplications(*config, sketch);
        }
    }
    if (!sketch.empty()) {
        view[info.package] = std::move(sketch);
    }
}

// A package without a resource file is normal and passes silently; one whose file cannot be read
// is logged and left out, and the build goes on. A strong share s of package p is entered as
// ownees.p.s and owners.s.p, so several packages can own the same share.
void AddStrongShares(const std::string& package, Json::Value& view)
{
    const std::string path = PackagePaths::Installed(package).Resource();
    if (!util::IsPlainName(package) || !IsFileExists(path)) {
        return;
    }
    const auto resource = util::LoadJsonFileWithin(PackagePaths::Installed(package).Dir(), path,
                                                   QUORPackageTool::kPackageFileLimit);
    if (!resource) {
        PKG_LOG(LOG_ERR, "Failed to read resource file, pkg=[%s]", package.c_str());
        return;
    }
    for (const Json::Value& share :
         util::IfArray(util::Member(util::Member(*resource, "data-share"), "shares"))) {
        if (util::FlagMember(share, "strong-dependence")) {
            const std::string name = util::TextMember(share, "name");
            view["ownees"][package][name] = "strong";
            view["owners"][name][package] = "strong";
        }
    }
}

// Needs only the names, so it asks for the existence view, which may come from its own cache; the
// ownership is then no fresher than that.
bool BuildDataShareOwnership(PackageInstalledRepository& repository, Json::Value& view)
{
    Json::Value existence;
    if (!repository.GetExistence(existence)) {
        return false;
    }
    for (const std::string& package : util::IfObject(existence).getMemberNames()) {
        AddStrongShares(package, view);
    }
    return true;
}

struct ViewSource {
    View view;
    const char* cacheFile;
    const char* cacheKind; // as log lines call it
    bool (*build)(PackageInstalledRepository&, Json::Value&);
};

// The rows are found by their view, so their order is free. The path is also the key in the memory
// cache and must differ between rows; EvictCache walks this table, so a new row is evicted with
// the rest.
constexpr ViewSource kViews[] = {
    {View::DependencyGraph, "/var/cache/quorpkg/installed/dependency_graph", "graph cache",
     BuildFromScan<InfoMask::kDependentPackages, AddDependencies>},
    {View::BreakGraph, "/var/cache/quorpkg/installed/break_graph", "graph cache",
     BuildFromScan<InfoMask::kBreakPkgs, AddBreaks>},
    {View::ConflictGraph, "/var/cache/quorpkg/installed/conflict_graph", "graph cache",
     BuildFromScan<InfoMask::kConflictPkgs, AddConflicts>},
    {View::Existence, "/var/cache/quorpkg/installed/existence", "graph cache",
     BuildFromScan<InfoMask::kNone, AddExistence>},
    {View::DataShareOwnership, "/var/cache/quorpkg/installed/datashare_ownership", "cache",
     BuildDataShareOwnership},
    {View::UiConfigSketches, "/var/cache/quorpkg/installed/ui_config_sketch", "cache",
     BuildFromScan<InfoMask::kNone, AddUiSketch>},
};

bool GetView(PackageInstalledRepositoryImpl& repository, View view, Json::Value& out)
{
    const ViewSource& source = *std::ranges::find(kViews, view, &ViewSource::view);
    // A file that exists but does not load falls through to a rebuild, which writes it anew.
    if (repository.IsCachedInTime(source.cacheFile) && repository.GetFromCache(source.cacheFile, out)) {
        return true;
    }
    Json::Value built;
    if (!source.build(repository, built)) {
        return false;
    }
    // A failed save costs only the file: the caller still gets the view. When the build itself
    // fails, `out` is left as it was.
    if (!repository.PutIntoCache(source.cacheFile, built)) {
        PKG_LOG(LOG_WARNING, "Failed to put %s into file, path=[%s] reason=[%m]", source.cacheKind,
                source.cacheFile);
    }
    out = std::move(built);
    return true;
}

} // namespace

PackageInstalledRepositoryImpl::PackageInstalledRepositoryImpl(ConfigurationService& configuration,
                                                               PackageEventService& events)
    : configuration_(configuration), events_(events)
{
    // The handlers capture this object, so it has to live as long as the events may call them.
    for (const char* event : {kEventUnregistered, kEventRegistered}) {
        events_.on(event, [this](const std::string& name, const Json::Value& data) {
            EvictInMemoryCache(name, data);
        });
    }
}

bool PackageInstalledRepositoryImpl::GetExistence(Json::Value& out)
{
    return GetView(*this, View::Existence, out);
}

bool PackageInstalledRepositoryImpl::GetDependencyGraph(Json::Value& out)
{
    return GetView(*this, View::DependencyGraph, out);
}

bool PackageInstalledRepositoryImpl::GetBreakGraph(Json::Value& out)
{
    return GetView(*this, View::BreakGraph, out);
}

bool PackageInstalledRepositoryImpl::GetConflictGraph(Json::Value& out)
{
    return GetView(*this, View::ConflictGraph, out);
}

bool PackageInstalledRepositoryImpl::GetDataShareOwnership(Json::Value& out)
{
    return GetView(*this, View::DataShareOwnership, out);
}

bool PackageInstalledRepositoryImpl::GetUiConfigSketches(Json::Value& out)
{
    return GetView(*this, View::UiConfigSketches, out);
}

bool PackageInstalledRepositoryImpl::GetAllPackages(const std::string& language, PKG_INFO_ADDITIONAL mask,
                                                    std::map<std::string, PackageInfo>& packages)
{
    const auto names = util::ListDirectory(kPackagesDir);
    const auto add = [&](const std::string& name) {
        return AddPackage(PackagePaths::Installed(name).Dir(), language, mask, packages);
    };
    // Stops at the first entry that cannot be examined; the records added before it remain in
    // `packages`, which is not cleared at the start either.
    if (!names || !std::ranges::all_of(*names, add)) {
        PKG_LOG(LOG_ERR, "Failed to iterate packages, reason=[%m]");
        return false;
    }
    return true;
}

// Drops every view, whichever package changed, but not the files: a view is rebuilt only when its
// file is gone too, and is otherwise read from there again.
void PackageInstalledRepositoryImpl::EvictInMemoryCache(const std::string& /*event*/,
                                                        const Json::Value& /*data*/)
{
    cache_.clear();
}

// Compares no times: a copy counts until it is evicted.
bool PackageInstalledRepositoryImpl::IsCachedInTime(const std::string& path)
{
    return cache_.contains(path) || IsFileExists(path);
}

bool PackageInstalledRepositoryImpl::GetFromCache(const std::string& path, Json::Value& out)
{
    if (const auto cached = cache_.find(path); cached != cache_.end()) {
        out = cached->second;
        return true;
    }
    auto loaded = util::LoadJsonFile(path);
    // An empty view may have been saved as null or as an empty object, so any empty value passes;
    // other content that is not an object counts as a miss.
    if (!loaded || !(loaded->isObject() || loaded->empty())) {
        return false;
    }
    // The value moves into the map, and `out` gets a copy of the entry.
    out = cache_[path] = std::move(*loaded);
    return true;
}

bool PackageInstalledRepositoryImpl::PutIntoCache(const std::string& path, Json::Value& value)
{
    // Memory comes first, so the view is kept there even when the folder or file cannot be
    // written.
    cache_[path] = value;
    if (!MakeDirectoryForFile(path, 0755)) {
        PKG_LOG(LOG_ERR, "Failed to mkdir for file, path=[%s] reason=[%m]", path.c_str());
        return false;
    }
    return util::SaveJsonFile(path, util::MakeObject(value));
}

// The name is not used, because each view draws on all packages. Copies in memory stay, and go on
// answering until a package event clears them.
void PackageInstalledRepositoryImpl::EvictCache(const std::string& /*packageName*/)
{
    for (const ViewSource& source : kViews) {
        unlink(source.cacheFile);
    }
}

} // namespace QUORPackageCore
