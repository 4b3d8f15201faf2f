#pragma once

#include "quorpkg/export.h"
#include "quorpkg/package_info.h"

#include <string>

// The checks and orderings that look at the installed packages are members of PackageManager.
namespace QUORPackageTool {

class PackageManager;

/// Parses one expression: `name`, `name>=1.0` (also <=, <, >, =) or `name[1.0,2.0]`.
/// Nothing is trimmed, and text of any other form is a name without a constraint.
QUORPKG_API void PMSExplodeDepPKGString(const char* expr, PackageBasicInfo& out);
/// Appends the ':'-separated expressions of `list`.
QUORPKG_API void PMSExplodeDepPKGString(const char* list, DepPkgVector& out);

/// Appends the entries of a PKG_DEPS or PKG_CONX file that apply to the running OS.
/// Returns how many sections apply, or -1 when the file cannot be read.
QUORPKG_API int PMSLoadDepConfFile(const char* path, DepPkgVector& out);
/// The same for the JSON form that server lists carry; 0 when `root` is not an object.
QUORPKG_API int PMSParseDepJSON(const Json::Value& root, DepPkgVector& out);
/// The same for JSON text; 0 when it is empty, -1 when it is not JSON.
QUORPKG_API int PMSParseDepJSONString(const std::string& text, DepPkgVector& out);

/// Whether the installed packages and `candidate`, in place of its installed version, depend on each other.
QUORPKG_API bool HasDependencyCycle(const PackageInfo& candidate, PackageManager& manager);

/// How the running OS relates to the versions that a package is made for.
enum PKG_OS_VERSION_MATCH : int {
    PKG_OS_OTHER_MAJOR = -2, ///< the package was made for an earlier major release
    PKG_OS_TOO_OLD = -1,
    PKG_OS_FITS = 0,
    PKG_OS_TOO_NEW = 1,
};

/// Returns a PKG_OS_VERSION_MATCH.
QUORPKG_API int PMSComparePackageAndOSVersion(const PackageInfo& info);
/// Whether the running OS lies between the package's minimum and maximum, whatever its major release.
QUORPKG_API bool PMSCheckPackageVersionVaild(PackageInfo& info);

/// The name of the running OS.
QUORPKG_API std::string PMSGetOSName();
/// Whether the package names no OS, or the running one.
QUORPKG_API bool PMSCheckPackageAvailableInOS(PackageInfo& info);

/// What the OS's version-limit list says of a package version. Anything but PKG_LIMIT_NONE refuses it.
enum PKG_LIMIT_RESULT : int {
    PKG_LIMIT_NONE = 0,
    PKG_LIMIT_ERROR = -1,   ///< the list cannot be read, or an argument is null
    PKG_LIMIT_VERSION = -2, ///< this build is refused
    PKG_LIMIT_SYSTEM = -3,
    PKG_LIMIT_NON = -4,
    PKG_LIMIT_UNKNOWN = -6,
};

/// Returns a PKG_LIMIT_RESULT. `detail` receives the last minimum version that was tested.
QUORPKG_API int PMSThirdPartyCheckLimit(const char* name, const char* version, std::string& detail);
QUORPKG_API int PMSThirdPartyCheckLimit(const char* name, const char* version);

} // namespace QUORPackageTool
