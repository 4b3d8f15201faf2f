#pragma once

#include <string>
#include <sys/types.h>

// The file-operation library.

constexpr auto kKeepOwner = static_cast<uid_t>(-1);
constexpr auto kKeepGroup = static_cast<gid_t>(-1);

/// Creates the folder and its missing parents with this owner and exactly this mode; those that exist are
/// left alone. Gives 0, or -1 with errno and the core error set.
int QUORFSMkdirP(const std::string& path, uid_t uid, gid_t gid, mode_t mode);
