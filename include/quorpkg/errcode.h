#pragma once

namespace QUORPackageTool {

/// The result of an operation, as `PackageManager::getResult` and an operation context's error code give it.
/// A status query that ran a package's control script reports the script's exit code in the same type.
enum PKG_ERRCODE : int {
    kErrNone = 0,
    kErrBroken = 150,
    kErrNotInstalled = 255,
    kErrNoControlScript = 256,
    kErrArchMismatch = 258,     ///< An installed package does not fit this platform or model.
    kErrVersionLimit = 259,     ///< The version-limit list names this version.
    kErrServicesNotReady = 260, ///< System services that a start needs do not run.
    kErrBadPackage = 261,       ///< The archive cannot be unpacked, or a script's identity cannot be set.
    kErrUnitNotActive = 262,
    kErrGeneral = 263,
    kErrLimitNon = 264,         ///< The version-limit list marks the package "non".
    kErrLimitSystem = 265,      ///< The version-limit list marks the package "system".
    kErrLimitCheckFailed = 266, ///< The version-limit list cannot be evaluated.
    kErrDowngrade = 267,
    kErrDependency = 268,    ///< Dependencies are unmet, or dependers stand in the way of an uninstall.
    kErrAffectsOthers = 269, ///< The operation would break, replace or stop other packages.
    kErrAlreadyInstalled = 270,
    kErrRestartServices = 271,
    kErrStartFailed = 272,
    kErrStopFailed = 273,
    kErrDependencyCycle = 274,
    kErrLockBusy = 275,
    kErrInstallFailed = 276,
    kErrUpgradeFailed = 277,
    kErrRepairFailed = 278,
    kErrNoSpace = 279,
    kErrPlatformUnsupported = 281, ///< An archive does not fit this platform or model.
    kErrOsVersion = 282,           ///< The older form of `kErrOsTooNew` and `kErrOsTooOld`.
    kErrPortConflict = 283,
    kErrConflict = 284,
    kErrVolumeBuilding = 285,
    kErrServicesNotStarted = 286, ///< System services that an install needs do not run.
    kErrSignatureVerified = 287,  ///< Not a failure: the signature check's good verdict.
    kErrNotMakerPublished = 288,
    kErrUnknownPublisher = 289,
    kErrNoSignature = 290,
    kErrCertificateExpired = 291,
    kErrSignatureBroken = 292,
    kErrVerifyFailed = 293,
    kErrEnumerate = 294, ///< A folder of packages, or a package in it, cannot be read.
    kErrTransfer = 295,  ///< A download failed, or a server's list cannot be had.
    kErrNoVolume = 297,
    kErrWorkerFailed = 299,
    kErrPrecheck = 301, ///< The package's own check refused the stop.
    kErrOsTooNew = 302, ///< The system is newer than the package's maximum.
    kErrOsTooOld = 303, ///< The system is older than the minimum, or of another major release.
    kErrFileNotFound = 304,
    kErrBrokenByOther = 306,
    kErrStoppedByDepLimit = 307,
    kErrStoppedButActive = 310, ///< The package is not well, or says it is stopped, while its unit is active.
    kErrActivating = 311,
    kErrOsUnsupported = 312,
    kErrPrivilege = 313, ///< The package's user, owners or identity cannot be applied.
    kErrUninstallFailed = 314,
    kErrNotFeasible = 315,
    kErrDependenciesNotStarted = 316,
    kErrDependersNotStopped = 317,
    kErrUnitTimeout = 318,
    kErrInvalidPrivilege = 319, ///< An archive that is not the maker's asks for more than it may have.
    kErrInternalWorker = 320,   ///< An archive that is not the maker's names a worker reserved to the maker.
    kErrLimitUnknown = 321,     ///< The version-limit list marks the package "unknown".
};

/// The kind of operation, as scripts, resource workers and logs see it.
enum PKG_INSTALLATION_TYPE : int {
    kTypeNone = 0, ///< Triggered by the system.
    kTypeInstall = 1,
    kTypeUpgrade = 2,
    kTypeUninstall = 4,
    kTypeStart = 8,
    kTypeStop = 16,
    kTypeRestart = 32,
};

} // namespace QUORPackageTool
