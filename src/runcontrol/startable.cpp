#include "quorpkg/package_manager.h"

#include "quorpkg/arch.h"
#include "quorpkg/dependency.h"
#include "quorpkg/files.h"
#include "quorpkg/package_info.h"
#include "quorpkg/tool.h"
#include "quorpkg/volumes.h"
#include "tool/package_paths.h"
#include "tool/result.h"

namespace QUORPackageTool {

namespace {

bool IsVolumeWorking(const PackageInfo& info)
{
    const std::string target = PMSGetPackageTarget(info.package);
    return !target.empty() && PMSCheckVolStatus(target.c_str(), 0);
}

} // namespace

bool PackageManager::CanPackageStartInThisFirmware(const PackageInfo& info)
{
    std::string detail;
    switch (PMSThirdPartyCheckLimit(info.package.c_str(), info.version.c_str(), detail)) {
    case PKG_LIMIT_NONE:
        return true;
    case PKG_LIMIT_VERSION:
        insertMapParam("insVersion", detail);
        insertMapParam("curVersion", info.version);
        return Fail(*this, kErrVersionLimit);
    case PKG_LIMIT_SYSTEM:
        return Fail(*this, kErrLimitSystem);
    case PKG_LIMIT_NON:
        return Fail(*this, kErrLimitNon);
    case PKG_LIMIT_UNKNOWN:
        return Fail(*this, kErrLimitUnknown);
    default:
        return Fail(*this, kErrLimitCheckFailed);
    }
}

bool PackageManager::CheckPackageStartable(const PackageInfo& info, PKG_INSTALLATION_TYPE /*type*/)
{
    const char* name = info.package.c_str();
    const char* version = info.version.c_str();

    if (!CanPackageStartInThisFirmware(info)) {
        PMSWriteSysLog("Package [%s] (version = [%s]) cannot start in this QVX", name, version);
        return false;
    }
    if (!PMSCheckPackageArchModelMatched(info)) {
        PMSWriteSysLog("Package [%s] (version = [%s]) cannot start in this platform", name, version);
        return false;
    }
    if (const int match = PMSComparePackageAndOSVersion(info); match != PKG_OS_FITS) {
        return Fail(*this, match == PKG_OS_TOO_NEW ? kErrOsTooNew : kErrOsTooOld);
    }
    if (info.install_type != "system" && !IsVolumeWorking(info)) {
        PMSWriteSysLog("Volume is not working. Can't start [%s], version %s", name, version);
        return Fail(*this, kErrNoVolume);
    }
    if (IsBrokenByOtherPkg(info.Basic(), nullptr, nullptr)) {
        PMSWriteSysLog("Package [%s] (version = [%s]) cannot start. Broken by other packages.", name,
                       version);
        return false;
    }
    if (QUORPackageCore::IsFileExists(PackagePaths::Installed(info.package).InstallingMarker())) {
        PMSWriteSysLog("Installing flag of [%s] exists.", name);
        return false;
    }
    return true;
}

} // namespace QUORPackageTool
