#pragma once

#include <string>

// File tests and locks of the core system library.

/// Both follow links.
bool QLIBCFileExist(const std::string& path);
bool QLIBCFileCheckDir(const std::string& path);

/// Whether this is the name of the hidden folders in which the OS keeps extended attributes.
bool QUOREAIsHiddenDir(const std::string& name);

/// Creates the file (0644) or renews its time stamps, never through a link. Negative on failure.
int QLIBCFileTouch(const std::string& path);

/// Replaces every `from` in a file, which keeps its owner and mode. Negative on failure.
int QLIBCFileReplaceSubStr(const std::string& path, const std::string& from, const std::string& to);

/// The ids of the system's numbered package lock.
namespace PackageLockId {
constexpr int kRelease = 0x10000000;
constexpr int kTake = 0x10000005;
constexpr int kProbe = 0x10000006;
} // namespace PackageLockId

/// Takes the numbered lock exclusively and without waiting: 0, or -1 with errno EAGAIN when another process
/// holds it. Takes within one process nest.
int QLIBCFileLock(int id);
/// Undoes one take: 0, or -1 when this process holds none.
int QLIBCFileUnlock(int id);

/// Locks the file exclusively, creating it when missing and waiting at most `seconds`. Gives the descriptor
/// that holds the lock until it is closed, or -1.
int QLIBCFileLockTimeByFile(const std::string& path, int seconds);
