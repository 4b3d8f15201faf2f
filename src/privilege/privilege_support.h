#pragma once

#include "tool/package_paths.h"
#include "util/file.h"

#include <quor/account.h>

#include <optional>
#include <string>

namespace QUORPackageTool {

/// The tree in `dir` or, when that is empty, the installed package's. Nothing (0xD00) when that would take a
/// name that is not plain.
std::optional<PackagePaths> LocateTree(const std::string& pkg, const std::string& dir);

namespace Privilege {

/// The group of what runs as "system".
inline constexpr char kSystemGroup[] = "system";

/// Whether the account was made for a package, and not for a person or the system.
bool IsPackageAccount(const QUORUser& account);

/// Opens a regular file, following links, in order to change its attributes. Sets the core error on failure.
util::UniqueFd OpenForRevision(const std::string& path);

} // namespace Privilege
} // namespace QUORPackageTool
