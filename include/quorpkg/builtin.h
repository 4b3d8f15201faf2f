#pragma once

#include "quorpkg/export.h"

#include <functional>
#include <map>
#include <set>
#include <string>

/// The maker's packages that come with the operating system.
namespace PackageBuiltin {

/// Handed from the caller to the install conditions, none of which needs anything of it.
struct BuiltinConfig {};

/// `oldInfoMissing` says that no replaced system is known; otherwise `oldBuild` is its build number.
using InstallPredicate =
    std::function<bool(const std::string& pkg, bool oldInfoMissing, int oldBuild, BuiltinConfig& config)>;

QUORPKG_API extern const std::set<std::string> gsetHighPriorityBuiltinPkgNames;
QUORPKG_API extern const std::set<std::string> gsetAlwaysInstallBuiltinPkgNames;
QUORPKG_API extern const std::map<std::string, InstallPredicate> gmapConditionalInstallBuiltinPkgs;

/// Whether the package is started at boot before all others.
QUORPKG_API bool IsHighPriorityPackage(const std::string& pkg);

/// Whether the package is to be installed now that the operating system was installed or upgraded.
/// False when a setting that decides it cannot be read.
QUORPKG_API bool ShouldInstallPackage(const std::string& pkg, BuiltinConfig& config);

/// The install conditions of single packages; see InstallPredicate.
QUORPKG_API bool ShouldInstallBundledPkg01(const std::string& pkg, bool oldInfoMissing, int oldBuild,
                                           BuiltinConfig& config);
QUORPKG_API bool ShouldInstallBundledPkg07(const std::string& pkg, bool oldInfoMissing, int oldBuild,
                                           BuiltinConfig& config);
QUORPKG_API bool ShouldInstallBundledPkg10(const std::string& pkg, bool oldInfoMissing, int oldBuild,
                                           BuiltinConfig& config);
QUORPKG_API bool ShouldInstallBundledPkg26(const std::string& pkg, bool oldInfoMissing, int oldBuild,
                                           BuiltinConfig& config);
QUORPKG_API bool ShouldInstallBundledPkg36(const std::string& pkg, bool oldInfoMissing, int oldBuild,
                                           BuiltinConfig& config);

} // namespace PackageBuiltin
