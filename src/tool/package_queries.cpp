#include "quorpkg/installed.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/tool.h"
#include "tool/language.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"

#include <quor/file.h>

#include <algorithm>

namespace QUORPackageTool {
namespace {

// The names of the real folders in `directory`: a link to a folder is no package here.
std::optional<std::vector<std::string>> ListPackageFolders(const std::string& directory)
{
    auto names = util::ListDirectory(directory);
    if (names) {
        std::erase_if(
            *names, [&](const std::string& name) { return !util::IsRealDirectory(directory + "/" + name); });
    }
    return names;
}

template <typename Visit>
void ForEachInstalled(PKG_INFO_ADDITIONAL mask, Visit visit)
{
    PackageInfo info;
    for (const std::string& name : ListPackageFolders(kPackagesDir).value_or(std::vector<std::string>())) {
        if (PackageManager::getInstallPackageInfo(name, info, nullptr, mask)) {
            visit(name, info);
        }
    }
}

bool IsOnAnyVolume(const std::string& name, const std::set<std::string>& volumes)
{
    const std::string target = PMSReadLink(PackagePaths::Installed(name).Target());
    return target.empty() || std::ranges::any_of(volumes, [&](const std::string& volume) {
               return target.starts_with(volume.ends_with('/') ? volume : volume + '/');
           });
}

} // namespace

void PackageManager::enumPackageInfoMap(std::map<std::string, PackageInfo>& packages, const char* language,
                                        PKG_INFO_ADDITIONAL mask)
{
    QUORPackageCore::Modules::getPackageInstalledService().GetAllPackages(LanguageOrDefault(language), mask,
                                                                          packages);
}

std::vector<std::string> PackageManager::enumPackages(const std::set<std::string>& volumes,
                                                      PKG_INFO_ADDITIONAL /*mask*/)
{
    // Optional fields never decide whether an INFO loads, and only names are wanted.
    std::vector<std::string> names;
    ForEachInstalled(InfoMask::kNone, [&](const std::string& name, const PackageInfo&) {
        if (volumes.empty() || IsOnAnyVolume(name, volumes)) {
            names.push_back(name);
        }
    });
    return names;
}

std::vector<std::string> PackageManager::enumPackages(const char* volume, PKG_INFO_ADDITIONAL mask)
{
    return enumPackages(volume ? std::set<std::string>{volume} : std::set<std::string>(), mask);
}

PackageBasicInfoMap PackageManager::enumPackageMap(PKG_INFO_ADDITIONAL mask)
{
    PackageBasicInfoMap packages;
    ForEachInstalled(mask & InfoMask::kAllButIcon, [&](const std::string& name, const PackageInfo& info) {
        packages.insertPackagae(name, info.version, info.beta, PKG_VERSION_ANY);
    });
    return packages;
}

bool PackageManager::enumPackageInfoByPath(const char* directory, std::vector<PackageInfo>& packages,
                                           std::vector<std::string>& failed, const char* language,
                                           PKG_INFO_ADDITIONAL mask)
{
    if (!directory) {
        setResult(kErrEnumerate);
        return false;
    }
    const auto names = ListPackageFolders(directory);
    if (!names) {
        PKG_LOG(LOG_ERR, "Failed to opendir: %s, %m", directory);
        setResult(kErrEnumerate);
        return false;
    }
    packages.reserve(packages.size() + names->size());
    for (const std::string& name : *names) {
        const PackagePaths paths = PackagePaths::At(directory + ("/" + name));
        if (!QLIBCFileExist(paths.Info())) {
            continue;
        }
        if (PackageInfo info; PMSLoadPKGInfoFile(paths.Dir(), info, language, mask)) {
            packages.push_back(std::move(info));
        } else {
            failed.push_back(name);
        }
    }
    if (!failed.empty()) {
        setResult(kErrEnumerate, Json::arrayValue);
    }
    return failed.empty();
}

void PackageManager::enumPackageInfo(std::vector<PackageInfo>& packages, const char* language,
                                     PKG_INFO_ADDITIONAL mask)
{
    std::vector<std::string> failed;
    enumPackageInfoByPath(kPackagesDir, packages, failed, language, mask);
}

bool PackageManager::getPackageInfoByPathAndInfoType(const char* path, PackageInfo& info,
                                                     const char* language, PKG_INFO_ADDITIONAL mask)
{
    return path && PMSLoadPKGInfoFile(path, info, language, mask);
}

bool PackageManager::getPackageInfoByPath(const char* path, PackageInfo& info, const char* language)
{
    return getPackageInfoByPathAndInfoType(path, info, language, InfoMask::kAll);
}

bool PackageManager::getPackageInfoByPathAndName(const char* directory, const std::string& name,
                                                 PackageInfo& info, const char* language,
                                                 PKG_INFO_ADDITIONAL mask)
{
    return directory && util::IsPlainName(name) &&
           PMSLoadPKGInfoFile(directory + ("/" + name), info, language, mask);
}

bool PackageManager::getInstallPackageInfo(const std::string& name, PackageInfo& info, const char* language,
                                           PKG_INFO_ADDITIONAL mask)
{
    return getPackageInfoByPathAndName(kPackagesDir, name, info, language, mask);
}

bool PackageManager::getPackageInfo(const std::string& name, PackageInfo& info, const char* language,
                                    PKG_INFO_ADDITIONAL mask)
{
    const bool loaded = getInstallPackageInfo(name, info, language, mask);
    setResult(loaded ? kErrNone : kErrNotInstalled);
    return loaded;
}

bool PackageManager::getPackageInfo(std::vector<std::string>& names, std::vector<PackageInfo>& packages,
                                    const char* language, PKG_INFO_ADDITIONAL mask)
{
    bool allLoaded = true;
    for (const std::string& name : names) {
        if (!getPackageInfo(name, packages.emplace_back(), language, mask)) {
            PKG_LOG(LOG_ERR, "get %s pkginfo failed ... [%m]", name.c_str());
            allLoaded = false;
        }
    }
    return allLoaded;
}

} // namespace QUORPackageTool
