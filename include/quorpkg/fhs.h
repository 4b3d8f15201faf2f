#pragma once

#include "quorpkg/export.h"

#include <string>

/// Where an installed package's folders really are. Everything is false for a package that is not installed,
/// and `path` is written only on success.
namespace QUORPackageFHS {

/// True when /var/packages/<name>/INFO exists.
QUORPKG_API bool IsInstalled(const std::string& name);

/// The package's `conf` folder, when it has one.
QUORPKG_API bool GetRealConfPath(const std::string& name, std::string& path);

/// The text of the package's link of that name, as stored; what it names need not exist.
QUORPKG_API bool GetRealTargetPath(const std::string& name, std::string& path);
QUORPKG_API bool GetRealEtcPath(const std::string& name, std::string& path);
QUORPKG_API bool GetRealVarPath(const std::string& name, std::string& path);
QUORPKG_API bool GetRealHomePath(const std::string& name, std::string& path);
QUORPKG_API bool GetRealTmpPath(const std::string& name, std::string& path);

/// Whether the payload lies in /usr/local/packages, or elsewhere. Both are false without a `target` link.
QUORPKG_API bool IsInstalledOnRoot(const std::string& name);
QUORPKG_API bool IsInstalledOnVolume(const std::string& name);

/// The volume that holds the payload, such as /volume1.
QUORPKG_API bool GetInstalledVolumePath(const std::string& name, std::string& path);

} // namespace QUORPackageFHS
