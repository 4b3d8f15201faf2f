/*
 * Tells where an installed package keeps its folders and whether it lies on the system or on a
 * volume. The folder queries read links in the package's installed folder, after IsInstalled() has
 * accepted the name. A caller's path is written once the lookup has succeeded.
 */
#include "quorpkg/fhs.h"

#include "quorpkg/files.h"
#include "tool/package_paths.h"
#include "util/path.h"

#include <quor/volume.h>

namespace QUORPackageFHS {
namespace {

using QUORPackageCore::IsFileExists;
using QUORPackageTool::kSystemInstallPath;
using QUORPackageTool::PackagePaths;

bool ReadPackageLink(const std::string& name, const char* link, std::string& path)
{
    if (!IsInstalled(name)) {
        return false;
    }
    const auto text = util::ReadLink(PackagePaths::Installed(name).File(link));
    if (text) {
        path = *text;
    }
    return text.has_value();
}

} // namespace

bool IsInstalled(const std::string& name)
{
    // The name is checked first, so that one that is not plain never becomes part of a path that
    // is looked up.
    return util::IsPlainName(name) && IsFileExists(PackagePaths::Installed(name).Info());
}

bool GetRealConfPath(const std::string& name, std::string& path)
{
    const std::string conf = PackagePaths::Installed(name).Conf();
    if (!IsInstalled(name) || !IsFileExists(conf)) {
        return false;
    }
    path = conf;
    return true;
}

bool GetRealTargetPath(const std::string& name, std::string& path)
{
    return ReadPackageLink(name, "target", path);
}

bool GetRealEtcPath(const std::string& name, std::string& path)
{
    return ReadPackageLink(name, "etc", path);
}

bool GetRealVarPath(const std::string& name, std::string& path)
{
    return ReadPackageLink(name, "var", path);
}

bool GetRealHomePath(const std::string& name, std::string& path)
{
    return ReadPackageLink(name, "home", path);
}

bool GetRealTmpPath(const std::string& name, std::string& path)
{
    return ReadPackageLink(name, "tmp", path);
}

bool IsInstalledOnRoot(const std::string& name)
{
    std::string target;
    return GetRealTargetPath(name, target) && target.starts_with(kSystemInstallPath);
}

// Not the plain opposite of IsInstalledOnRoot: both are false when the package is not installed or
// its target link cannot be read.
bool IsInstalledOnVolume(const std::string& name)
{
    std::string target;
    return GetRealTargetPath(name, target) && !target.starts_with(kSystemInstallPath);
}

bool GetInstalledVolumePath(const std::string& name, std::string& path)
{
    std::string target;
    // VolumePathParseEx reports success as 0.
    return GetRealTargetPath(name, target) && VolumePathParseEx(target, path) == 0;
}

} // namespace QUORPackageFHS
