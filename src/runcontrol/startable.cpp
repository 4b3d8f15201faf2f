/*
 * Decides whether an installed package may start and gives the reason when it may not.
 * CheckPackageStartable runs its checks in a fixed order and stops at the first that refuses:
 * firmware limits, platform, system version, volume, conflicts with other packages, and an
 * installation still marked as under way. The causes that VolumeFailure words go both to the
 * system log and into the details of the error.
 */
#include "quorpkg/package_manager.h"

#include "quorpkg/arch.h"
#include "quorpkg/dependency.h"
#include "quorpkg/files.h"
#include "quorpkg/package_info.h"
#include "quorpkg/tool.h"
#include "quorpkg/volumes.h"
#include "tool/package_paths.h"
#include "tool/result.h"
#include "util/text.h"

#include <quor/error.h>
#include <quor/volume.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace QUORPackageTool {

namespace {

// Why the volume that holds the package cannot run it, as a cause; nothing when it can.
std::string VolumeFailure(const PackageInfo& info)
{
    const std::string target = PMSGetPackageTarget(info.package);
    // Without a target there is no volume to ask about, so the cause names the place where the
    // target is expected, as not found.
    if (target.empty()) {
        return util::Format("path=[%s] err=[%s]", PackagePaths::Installed(info.package).Target().c_str(),
                            std::strerror(ENOENT));
    }
    if (PMSCheckVolStatus(target.c_str(), 0)) {
        return {};
    }
    std::string volume;
    if (VolumePathParseEx(target, volume) != 0) {
        // If no volume can be parsed from the target, the target itself is named, so the cause
        // never lacks a path.
        volume = target;
    }
    // A read-only volume is told apart; any other error is reported as not found.
    const int error = QLIBCErrGet() == CoreError::kVolumeReadOnly ? EROFS : ENOENT;
    return util::Format("path=[%s] err=[%s]", volume.c_str(), std::strerror(error));
}

} // namespace

// Turns the outcome of the limit check into an error of the manager; only PKG_LIMIT_NONE lets the
// package pass.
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
    // An outcome not listed above, such as a check that failed, refuses the package rather than
    // letting it through.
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
    // A package of install type "system" skips the volume check; an empty cause means that there
    // is nothing to refuse.
    if (const std::string cause = info.install_type == "system" ? std::string() : VolumeFailure(info);
        !cause.empty()) {
        PMSWriteSysLog("Volume is not working. Can't start [%s], version %s, %s", name, version,
                       cause.c_str());
        Json::Value details;
        details["cause"] = cause;
        return Fail(*this, kErrNoVolume, std::move(details));
    }
    if (IsBrokenByOtherPkg(info.Basic(), nullptr, nullptr)) {
        PMSWriteSysLog("Package [%s] (version = [%s]) cannot start. Broken by other packages.", name,
                       version);
        return false;
    }
    // While the marker file exists the package is refused, even if it passed the checks before.
    if (QUORPackageCore::IsFileExists(PackagePaths::Installed(info.package).InstallingMarker())) {
        PMSWriteSysLog("Installing flag of [%s] exists.", name);
        return false;
    }
    return true;
}

} // namespace QUORPackageTool
