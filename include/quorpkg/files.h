#pragma once

#include "quorpkg/export.h"

#include <ctime>
#include <string>
#include <vector>

// None of these throws. Results are written only on success, and lists are appended to.

namespace QUORPackageCore {

/// Any kind of file counts; a dangling link does not.
QUORPKG_API bool IsFileExists(const std::string& path);
/// A missing file counts as empty.
QUORPKG_API bool IsFileEmpty(const std::string& path);
/// Seconds since the epoch, or -1.
QUORPKG_API std::time_t GetFileLastModifiedTime(const std::string& path);
/// True when the file is younger than `seconds`, or dated in the future.
QUORPKG_API bool IsFileLastModifiedInSeconds(const std::string& path, long seconds);

/// Creates the folder and its missing parents with `mode`. Existing ones are left as they are.
QUORPKG_API bool MakeDirectory(const std::string& path, unsigned int mode);
/// Creates the folder that is to hold the file `path`.
QUORPKG_API bool MakeDirectoryForFile(const std::string& path, unsigned int mode);

/// Flushes every path to disk, going on after a failure. True when all succeeded.
QUORPKG_API bool FsyncFiles(const std::vector<std::string>& paths);
QUORPKG_API bool FsyncDirectories(const std::vector<std::string>& paths);

/// Finds the first line that holds `pattern` as plain text.
QUORPKG_API bool GetFileLineByPattern(const std::string& path, const std::string& pattern, std::string& line);
QUORPKG_API bool IsFileContains(const std::string& path, const std::string& pattern);

/// Lists the regular files and the links to such directly in `directory`.
QUORPKG_API bool GetRegularFilePathsInDirectory(const std::string& directory,
                                                std::vector<std::string>& paths);
/// Expands a shell pattern, sorted. A pattern that matches nothing yields itself.
QUORPKG_API bool Glob(const std::string& pattern, std::vector<std::string>& paths);

/// Creates an empty file of mode 0600, named `prefix`, a point and six unique characters.
QUORPKG_API bool CreateTempFile(const std::string& prefix, std::string& path);
/// Creates a folder of mode 0755, named likewise.
QUORPKG_API bool CreateTempDir(const std::string& prefix, std::string& path);
/// CreateTempDir in /run/quorpkg/tmp, which only root may write. Fails when that folder is a link or is not
/// root's.
QUORPKG_API bool GetSystemTmpDirectory(const std::string& prefix, std::string& path);

} // namespace QUORPackageCore
