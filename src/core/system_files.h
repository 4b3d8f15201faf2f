#pragma once

#include "core/roots_entries.h"

// The configuration files of the OS that several units read.

namespace QUORPackageCore {

inline constexpr char kSystemConf[] = "/etc/quorinfo.conf";
inline constexpr char kDefaultSystemConf[] = "/etc.defaults/quorinfo.conf";
inline constexpr char kVersionFile[] = "/etc.defaults/VERSION";

/// The switches of the automatic upgrade in kSystemConf.
inline constexpr char kAutoUpdateKey[] = "enable_pkg_autoupdate_all";
inline constexpr char kAutoUpdateAllKey[] = "pkg_autoupdate_all";

} // namespace QUORPackageCore
