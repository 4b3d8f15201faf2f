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

/// Who vouches for an unpacked archive.
enum class Origin {
    Maker,
    /// The folder itself, INFO and conf/ stay root's and only root can write to them, so that the package
    /// cannot give itself other privileges. They stay so when they are moved into the installed tree.
    /// Those of an installed version become root's as well.
    ThirdParty,
};

/// ReviseFileAttr for an archive of either origin.
bool ReviseFileAttr(const std::string& pkg, const std::string& dir, bool onlyTopDir, Origin origin);

} // namespace Privilege
} // namespace QUORPackageTool
