#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace QUORPackageCore {

/// The file of the lock that every package operation of the system holds.
inline constexpr char kGlobalLockPath[] = "/run/quorsdk/lock/lock_pkg";

/// How long an operation waits for a lock that another process holds exclusively before it is refused as
/// busy: one that only asks whether the lock is held, or checks an archive, holds it for an instant.
inline constexpr std::chrono::milliseconds kQuestionWait{100};
/// How often it looks again meanwhile.
inline constexpr std::chrono::milliseconds kQuestionPoll{2};

/// Why the locks of these packages could not be taken, where it is not that another process holds one: that
/// the caller is not root, or the lock file that cannot be opened or made, with the errno. Empty when each
/// lock file can be had, so that one of them was busy. Makes nothing.
std::string LockFailureCause(const std::vector<std::string>& names);
/// Who holds one of these locks, for a refusal as busy: the lock file, the process and its command, and that
/// the caller may try again once that ends. Makes nothing.
std::string LockHolderCause(const std::vector<std::string>& names);
/// "process 1234 (COMMAND)" for the process that holds the lock of all, found among the kernel's locks; empty
/// when none holds it.
std::string FindGlobalLockHolder();
/// Keeps what a failed take of the lock of all found holding it, for the refusal that follows: an operation
/// holds the lock a moment before it writes its intent and after it has ended it, and may let go meanwhile.
void NoteGlobalLockHolder(std::string holder);

} // namespace QUORPackageCore
