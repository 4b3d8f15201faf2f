#pragma once

#include <string>
#include <vector>

namespace QUORPackageCore {

/// The file of the lock that every package operation of the system holds.
inline constexpr char kGlobalLockPath[] = "/run/quorsdk/lock/lock_pkg";

/// Why the locks of these packages could not be taken, where it is not that another process holds one: that
/// the caller is not root, or the lock file that cannot be opened or made, with the errno. Empty when each
/// lock file can be had, so that one of them was busy. Makes nothing.
std::string LockFailureCause(const std::vector<std::string>& names);

} // namespace QUORPackageCore
