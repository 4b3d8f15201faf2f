#pragma once

/// Selects the optional INFO fields to load and the extra data to list: InfoMask bits, combined with `|`.
using PKG_INFO_ADDITIONAL = unsigned long long;

namespace QUORPackageTool::InfoMask {

constexpr PKG_INFO_ADDITIONAL kNone = 0;
constexpr PKG_INFO_ADDITIONAL kAll = ~0ULL;

constexpr PKG_INFO_ADDITIONAL kDescription = 0x1;
constexpr PKG_INFO_ADDITIONAL kDescriptionEnu = 0x2;
constexpr PKG_INFO_ADDITIONAL kBeta = 0x4;
constexpr PKG_INFO_ADDITIONAL kDistributor = 0x8;
constexpr PKG_INFO_ADDITIONAL kDistributorUrl = 0x10;
constexpr PKG_INFO_ADDITIONAL kMaintainer = 0x20;
constexpr PKG_INFO_ADDITIONAL kMaintainerUrl = 0x40;
constexpr PKG_INFO_ADDITIONAL kQvxApps = 0x80;
constexpr PKG_INFO_ADDITIONAL kHelpUrl = 0x100;
constexpr PKG_INFO_ADDITIONAL kReportBetaUrl = 0x200;
constexpr PKG_INFO_ADDITIONAL kStartable = 0x400;
constexpr PKG_INFO_ADDITIONAL kSupportUrl = 0x800;
constexpr PKG_INFO_ADDITIONAL kInstallReboot = 0x1000;
constexpr PKG_INFO_ADDITIONAL kUrl = 0x2000;
constexpr PKG_INFO_ADDITIONAL kStatus = 0x4000;
constexpr PKG_INFO_ADDITIONAL kInstalledInfo = 0x8000;
constexpr PKG_INFO_ADDITIONAL kIsUninstallPages = 0x10000;
constexpr PKG_INFO_ADDITIONAL kUninstallPages = 0x20000;
constexpr PKG_INFO_ADDITIONAL kSilentInstall = 0x40000;
constexpr PKG_INFO_ADDITIONAL kSilentUpgrade = 0x80000;
constexpr PKG_INFO_ADDITIONAL kSilentUninstall = 0x100000;
constexpr PKG_INFO_ADDITIONAL kInstallType = 0x200000;
constexpr PKG_INFO_ADDITIONAL kAutoUpdate = 0x400000;
constexpr PKG_INFO_ADDITIONAL kSupportCenter = 0x800000;
constexpr PKG_INFO_ADDITIONAL kDependentPackages = 0x1000000;
constexpr PKG_INFO_ADDITIONAL kStartDependentServices = 0x2000000;
constexpr PKG_INFO_ADDITIONAL kInstallingProgress = 0x4000000;
constexpr PKG_INFO_ADDITIONAL kIcon = 0x8000000;
constexpr PKG_INFO_ADDITIONAL kDisplayName = 0x10000000;
constexpr PKG_INFO_ADDITIONAL kRestartServices = 0x20000000;
constexpr PKG_INFO_ADDITIONAL kInstallDependentServices = 0x40000000;
/// Bit 31, sign-extended: it holds every bit from kCtlUninstall up, and each of those loads the conflicts
/// too.
constexpr PKG_INFO_ADDITIONAL kConflictPkgs = 0xFFFFFFFF80000000;
constexpr PKG_INFO_ADDITIONAL kCtlUninstall = 0x100000000;
constexpr PKG_INFO_ADDITIONAL kLogPath = 0x200000000;
constexpr PKG_INFO_ADDITIONAL kBreakPkgs = 0x400000000;
constexpr PKG_INFO_ADDITIONAL kReplacePkgs = 0x800000000;
constexpr PKG_INFO_ADDITIONAL kUpdatedAt = 0x1000000000;
constexpr PKG_INFO_ADDITIONAL kSupportMove = 0x2000000000;
constexpr PKG_INFO_ADDITIONAL kQvxAppPage = 0x8000000000;
constexpr PKG_INFO_ADDITIONAL kReplaceForcePkgs = 0x10000000000;
constexpr PKG_INFO_ADDITIONAL kStatusNorunScript = 0x20000000000;
constexpr PKG_INFO_ADDITIONAL kProvidePkgs = 0x40000000000;
constexpr PKG_INFO_ADDITIONAL kInstallOnColdStorage = 0x80000000000;
constexpr PKG_INFO_ADDITIONAL kQvxAppLaunchName = 0x100000000000;
constexpr PKG_INFO_ADDITIONAL kStatusSketch = 0x200000000000;
constexpr PKG_INFO_ADDITIONAL kAvailableOperation = 0x400000000000;

/// Everything but the icons, which are by far the largest values of an INFO file.
constexpr PKG_INFO_ADDITIONAL kAllButIcon = kAll & ~kIcon;

} // namespace QUORPackageTool::InfoMask
