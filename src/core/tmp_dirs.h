#pragma once

#include "util/file.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace QUORPackageTool {

/// The package manager's own folder in /run. Only root may write there, so that no other account can take a
/// name in it first or put a file of its own in its place; it starts empty at each boot.
inline constexpr char kOwnRunDir[] = "/run/quorpkg";

/// Opens kOwnRunDir, making it with mode 0755 when missing. Fails with EPERM when it is not root's alone.
util::UniqueFd OpenOwnRunDir();
/// Opens the folder `name` below it, making both, that one with exactly this mode, when missing, and failing
/// likewise.
util::UniqueFd OpenOwnRunFolder(const std::string& name, mode_t mode);

/// The system's temporary folder of the package manager's own, in which it reads before any volume is chosen.
inline constexpr char kOwnTmpDir[] = "/run/quorpkg/tmp";

/// Opens kOwnTmpDir, making it when missing, as OpenOwnRunFolder does.
util::UniqueFd OpenOwnTmpDir();

/// Every folder that PMSGetTmpDir or PMSGetSystemTmpDir may give, whether it exists or not: that of each
/// mounted volume, cold storage too, and the system's.
std::vector<std::string> EveryTmpDir();

} // namespace QUORPackageTool
