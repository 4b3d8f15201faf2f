#pragma once

#include "core/system_files.h"
#include "quorpkg/package_info.h"

#include <string>

// What the upgrade check needs of its neighbours.
namespace QUORPackageTool {

inline constexpr char kDesktopNoticeKey[] = "upgrade_pkg_qvx_notification";
inline constexpr char kMailNoticeKey[] = "upgrade_pkg_email_notification";

/// Whether that key of the system configuration says "yes".
bool IsSwitchOn(const char* key);

class VersionLimits;

/// Whether the package is installed in a version that may no longer run, so that a forced replacement may
/// take its place.
bool MustBeReplaced(const std::string& name, const PackageBasicInfoMap& installed,
                    const VersionLimits& limits);

/// Appends the store's entries that force-replace an installed package which may no longer run, each with the
/// "install_volume" of the package that it replaces. The entries only propose: the list is not signed.
bool GetForceReplacements(const PackageBasicInfoMap& installed, Json::Value& entries);

} // namespace QUORPackageTool
