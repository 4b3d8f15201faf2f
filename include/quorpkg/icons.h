#pragma once

#include "quorpkg/export.h"
#include "quorpkg/package_info.h"

#include <string>

/// The icons of packages, cached as /var/cache/pkglist.tmp/icon/GROUP/PACKAGE/VERSION/NAME and shown as
/// /pkgicon/GROUP/PACKAGE/VERSION/NAME. Each of these segments must be a plain name. NAME is the caller's
/// FILE up to its first dot, with the extension of the type of image that the bytes are: ".png" or ".jpg".
namespace QUORPackageTool {

/// Whether the icon is in the cache, after fetching it from `source` (a URL or Base64 data) when it is
/// missing and `fill` is set. Only the two newest versions of a package are kept. `webPath` is written in
/// either case.
QUORPKG_API bool PMSGetServerImage(const char* group, const char* package, const char* version,
                                   const char* file, const char* source, char* webPath, int webPathSize,
                                   bool fill);

/// The same, filled from the INFO of the installed package: with its small icon for PKG_INFO_PACKAGE_ICON,
/// else with its large one. Icons of the group "INST" are dropped when the package is uninstalled.
QUORPKG_API bool PMSGetInstallImage(PKG_INFO_TYPE type, const char* group, const char* package,
                                    const char* version, const char* file, char* webPath, int webPathSize,
                                    bool fill);

/// The bytes of PKG_INFO_PACKAGE_ICON or PKG_INFO_PACKAGE_ICON_256, from a package folder or its INFO file.
QUORPKG_API bool PMSGetImageByPath(PKG_INFO_TYPE type, const char* path, std::string& icon);
QUORPKG_API bool PMSGetInstallImageByName(PKG_INFO_TYPE type, const char* package, std::string& icon);

/// A path in the cache, whose folder is created.
QUORPKG_API bool PMSGetImageTmpPath(const char* first, const char* second, const char* third,
                                    std::string& path);

/// Removes all but the two newest entries of the folder two levels above the icon. Throws std::system_error.
QUORPKG_API void TryEvictOldServerImageCache(const std::string& iconPath);

/// Drops the cached icons of an installed package.
QUORPKG_API void EvictInstallPackageImageCache(const std::string& package);

} // namespace QUORPackageTool
