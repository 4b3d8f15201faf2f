#pragma once

#include "quorpkg/export.h"

#include <json/forwards.h>

#include <string>
#include <vector>

namespace QUORPackageTool {

struct PackageInfo;

/// Stores the three switches and keeps the daily upgrade check scheduled exactly while one of them is on.
/// For each, 1 is on, -1 leaves it as stored, and anything else is off.
QUORPKG_API bool PMSSavaSchedule(int desktopNotify, int emailNotify, int autoUpdate);

/// Turns the desktop notice on and the e-mail off, unless either has ever been set.
QUORPKG_API void TrySetDefaultAutoUpdataSettings();

/// The daily check: installs the updates that the settings allow and announces the others.
///
/// @param act       false only searches: nothing is installed and no update is announced
/// @param user      who is told of a failed download; null for the administrators
/// @param language  of the lists; null for "enu", empty for the system's mail language
/// @param packages  if not null, receives the updates that were not installed
/// @param forceAutoUpdateAll  upgrade every package, whatever the settings say
/// @param repairMode  upgrade only the packages that cannot run on this version of the operating system
/// @param includeBeta  offer the official store's beta releases to packages installed as stable, too
/// @return false when a list could not be had or the installs could not be ordered
QUORPKG_API bool PMSCheckUpgrade(bool act, const char* user, const char* language,
                                 std::vector<PackageInfo>* packages, bool forceAutoUpdateAll, bool repairMode,
                                 bool includeBeta);
QUORPKG_API bool PMSCheckUpgrade(bool act, const char* user, const char* language,
                                 std::vector<PackageInfo>* packages, bool forceAutoUpdateAll,
                                 bool repairMode);
QUORPKG_API bool PMSCheckUpgrade(bool act, const char* user, const char* language,
                                 std::vector<PackageInfo>* packages);

/// Appends to `queue` the official store's entries for `requests` (objects with "package" and "beta") and
/// for what they need, in installation order, each with its "install_volume".
QUORPKG_API bool GetInstallationQueue(const Json::Value& requests, Json::Value& queue);

/// Publishes how far an upgrade run has come, in its progress file and to the web clients.
QUORPKG_API void WritePackageUpgradeProgress(const std::string& status, int total, int current,
                                             const std::string& packageName);

} // namespace QUORPackageTool

namespace QUORPackageServer {

/// The names of the packages chosen for automatic upgrade; an empty array when none were ever saved.
QUORPKG_API bool List(Json::Value& out);

/// Switches the automatic upgrade on or off, for `all` packages or for those of the array `list`. When
/// `list` is not an array the stored list stays.
QUORPKG_API bool Save(bool enable, bool all, Json::Value& list);

} // namespace QUORPackageServer
