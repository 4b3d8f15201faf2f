#include "metadata/pkgdependence.h"

#include "quorpkg/installed.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "tool/language.h"
#include "tool/package_origin.h"
#include "util/log.h"
#include "util/text.h"

#include <algorithm>

namespace QUORPackageTool {
namespace {

using PackageMap = QUORPackageCore::PackageInstalledService::PackageMap;

constexpr int kDirectly = 1;
constexpr char kListSeparator[] = ", ";

QUORPackageCore::PackageInstalledService& Installed()
{
    return QUORPackageCore::Modules::getPackageInstalledService();
}

void AppendDisplayNames(const PackageMap& packages, std::vector<std::string>& names)
{
    for (const auto& [name, info] : packages) {
        names.push_back(info.displayname);
    }
}

// Empty also when the registry cannot answer.
PackageMap DirectDependers(const std::string& name, const char* language, PKG_INFO_ADDITIONAL mask)
{
    PackageMap dependers;
    if (!Installed().GetDependersByNameAndLevel(name, kDirectly, LanguageOrDefault(language), mask,
                                                dependers)) {
        return {};
    }
    return dependers;
}

PackageInfo Candidate(const PackageBasicInfo& pkg)
{
    PackageInfo info;
    info.package = pkg.name;
    info.version = pkg.version;
    return info;
}

} // namespace

bool matchesAnyConstraint(const PackageBasicInfo& pkg, const DepPkgVector& constraints)
{
    return std::ranges::any_of(constraints, [&pkg](const auto& rule) { return pkg.Satisfies(rule); });
}

bool PackageManager::isStarted(const std::string& name, bool checkUnit)
{
    bool running = false;
    if (getServiceStatus(name, running, true, checkUnit) && running) {
        return true;
    }
    return getResult() == kErrNoControlScript || getResult() == kErrStoppedButActive;
}

bool PackageManager::isStarted(const std::string& name)
{
    return isStarted(name, false);
}

bool PackageManager::getDepPkgListStop(const std::vector<std::string>& names, std::string self,
                                       const char* language, Json::Value& out)
{
    out = Json::arrayValue;
    PackageInfo info;
    for (const std::string& name : names) {
        if (name == self ||
            !getInstallPackageInfo(name, info, LanguageOrDefault(language),
                                   InfoMask::kDisplayName | InfoMask::kStartable) ||
            !info.startable) {
            continue;
        }
        Json::Value& entry = out.append(Json::objectValue);
        entry["name"] = info.displayname;
        entry["id"] = name;
    }
    return out.empty();
}

bool PackageManager::getDepPkgListStop(std::string name, const char* language, Json::Value& out)
{
    std::vector<std::string> order;
    return getDependencyOrder(name.c_str(), order, false) && getDepPkgListStop(order, name, language, out);
}

bool PackageManager::areDependentPackageStop(std::string name, const char* language, std::string& out)
{
    PackageMap dependers;
    if (!Installed().GetDependersByNameAndLevel(name, kDirectly, LanguageOrDefault(language),
                                                InfoMask::kDisplayName | InfoMask::kStartable, dependers)) {
        return false;
    }

    std::vector<std::string> obstacles;
    for (const auto& [depender, info] : dependers) {
        bool running = false;
        if (!info.startable || (getServiceStatus(depender, running, true) && running)) {
            obstacles.push_back(info.displayname);
        }
    }
    out = util::Join(obstacles, kListSeparator);
    return obstacles.empty();
}

bool PackageManager::areDependencyPkgStarting(std::string name)
{
    PackageManager manager;
    std::vector<std::string> order;
    if (!manager.getDependencyOrder(name.c_str(), order, true)) {
        PKG_LOG(LOG_ERR, "failed to get dependency for %s", name.c_str());
        return false;
    }
    return std::ranges::any_of(order, [&manager](const std::string& package) {
        bool running = false;
        return !manager.getServiceStatus(package, running, false) && manager.getResult() == kErrActivating;
    });
}

bool PackageManager::arePackagesDepended(std::string name, const char* language,
                                         std::vector<std::string>& out)
{
    const PackageMap dependers = DirectDependers(name, language, InfoMask::kNone);
    for (const auto& [depender, info] : dependers) {
        out.push_back(info.package);
    }
    return dependers.empty();
}

bool PackageManager::arePackagesDepended(std::string name, const char* language, std::string& out)
{
    std::vector<std::string> names;
    AppendDisplayNames(DirectDependers(name, language, InfoMask::kDisplayName), names);
    if (!names.empty()) {
        out = util::Join(names, kListSeparator);
    }
    return names.empty();
}

bool PackageManager::areDepPkgsInstalled(const DepPkgVector& constraints, std::vector<PackageInfo>& out,
                                         const char* language)
{
    PackageMap matches;
    if (!Installed().GetAllPackagesWhoMatchConstraints(constraints, LanguageOrDefault(language),
                                                       InfoMask::kDisplayName, matches) ||
        matches.empty()) {
        return false;
    }
    out.clear();
    for (auto& [name, info] : matches) {
        out.push_back(std::move(info));
    }
    return true;
}

bool PackageManager::areDepPkgsInstalled(const DepPkgVector& constraints, std::vector<std::string>& out,
                                         const char* language)
{
    std::vector<PackageInfo> matches;
    const bool found = areDepPkgsInstalled(constraints, matches, language);
    for (const PackageInfo& info : matches) {
        out.push_back(info.displayname);
    }
    return found;
}

bool PackageManager::arePackagesInstallAndStart(const DepPkgVector& deps, Json::Value& unmet,
                                                std::string& notStarted, const char* language)
{
    if (deps.empty()) {
        return true;
    }

    unmet = Json::objectValue;
    std::vector<std::string> stopped;
    PackageInfo info;
    for (const PackageBasicInfo& dep : deps) {
        if (!Installed().IsInstalled(dep.name) ||
            !getInstallPackageInfo(dep.name, info, LanguageOrDefault(language), InfoMask::kDisplayName) ||
            !info.Basic().Satisfies(dep)) {
            WriteConstraint(dep, unmet);
        } else if (!isStarted(dep.name)) {
            if (getResult() != kErrGeneral) {
                PKG_LOG(LOG_ERR, "Faild to get %s status, err = %d", dep.name.c_str(), getResult());
            }
            stopped.push_back(info.displayname);
        }
    }
    notStarted = util::Join(stopped, kListSeparator);
    return unmet.empty() && stopped.empty();
}

bool PackageManager::arePackagesConflict(PackageBasicInfo pkg, const DepPkgVector& conflicts,
                                         const DepPkgVector& breaks, const DepPkgVector& replaces,
                                         std::string& out, const char* language)
{
    PackageInfo candidate = Candidate(pkg);
    candidate.install_conflict_packages = conflicts;
    candidate.extra->install_break_packages = breaks;
    candidate.extra->install_replace_packages = replaces;

    PackageMap conflicters;
    if (!Installed().GetConflictersByInfo(candidate, LanguageOrDefault(language), InfoMask::kDisplayName,
                                          conflicters) ||
        conflicters.empty()) {
        return false;
    }

    std::vector<std::string> names;
    for (const auto& [name, info] : conflicters) {
        names.push_back(name);
    }
    out = util::Join(names, kListSeparator);
    return true;
}

bool PackageManager::arePackagesConflict(PackageBasicInfo pkg, const DepPkgVector& conflicts,
                                         std::string& out, const char* language)
{
    return arePackagesConflict(pkg, conflicts, {}, {}, out, language);
}

bool PackageManager::arePackagesConflict(PackageBasicInfo pkg, const DepPkgVector& conflicts,
                                         const DepPkgVector& breaks, const DepPkgVector& replaces,
                                         std::set<std::string>& out, PackageMap& packages)
{
    const std::size_t knownBefore = out.size();
    for (const PackageBasicInfo& rule : conflicts) {
        const auto found = packages.find(rule.name);
        if (found == packages.end()) {
            continue;
        }
        // What the candidate breaks or replaces has to make way for it.
        const PackageBasicInfo other = found->second.Basic();
        if (other.Satisfies(rule) && !matchesAnyConstraint(other, breaks) &&
            !matchesAnyConstraint(other, replaces)) {
            out.insert(other.name);
        }
    }
    for (const auto& [name, info] : packages) {
        if (name != pkg.name && matchesAnyConstraint(pkg, info.install_conflict_packages) &&
            RulesReach(info.package, pkg.name)) {
            out.insert(info.package);
        }
    }
    return out.size() > knownBefore;
}

bool PackageManager::IsBrokenByOtherPkg(PackageBasicInfo pkg, std::vector<std::string>* brokenBy,
                                        const char* language)
{
    PackageMap breakers;
    if (!Installed().GetBreakersByInfo(Candidate(pkg), LanguageOrDefault(language),
                                       brokenBy ? InfoMask::kDisplayName : InfoMask::kNone, breakers)) {
        return false;
    }
    if (brokenBy) {
        AppendDisplayNames(breakers, *brokenBy);
    }
    return !breakers.empty();
}

bool PackageManager::IsBrokenByOtherPkg(PackageBasicInfo pkg, PackageMap packages,
                                        std::vector<std::string>* brokenBy)
{
    std::vector<std::string> breakers;
    for (const auto& [name, info] : packages) {
        for (const PackageBasicInfo& rule : info.extra->install_break_packages) {
            if (pkg.Satisfies(rule) && RulesReach(info.package, pkg.name)) {
                breakers.push_back(info.displayname);
            }
        }
    }
    const bool broken = !breakers.empty();
    if (brokenBy) {
        *brokenBy = std::move(breakers);
    }
    return broken;
}

} // namespace QUORPackageTool
