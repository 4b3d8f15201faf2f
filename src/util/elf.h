#pragma once

#include "util/file.h"

#include <optional>
#include <string>
#include <vector>

namespace util {

/// Where the loader would look for the libraries of the program or library open at `fd` before the system's
/// folders: each folder of its RPATH and RUNPATH, and each needed library that it names by a path. Empty for
/// a file that is not ELF or names none; nothing for an ELF file that cannot be read whole.
std::optional<std::vector<std::string>> LoaderPaths(int fd);

/// Whether the loader takes every library of that file from the system's own folders.
bool KeepsTheLoaderInSystemFolders(int fd);

/// The file, when the loader would take each of its libraries from the system's own folders: a program or
/// library that root runs or loads pulls in no library that another account can change. Else nothing, with
/// EPERM.
UniqueFd KeptInSystemFolders(UniqueFd file);

} // namespace util
