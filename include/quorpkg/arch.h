#pragma once

#include "quorpkg/export.h"

#include <set>
#include <string>
#include <vector>

namespace QUORPackageTool {

struct PackageInfo;

constexpr unsigned long kArchNone = 0;     ///< a name that is not known, or a machine without a name
constexpr unsigned long kArchUnlisted = 1; ///< a machine whose platform name is not known
constexpr unsigned long kArchNoarch = 1000;

/// The platform name of this machine, such as "broadwell"; empty when it has none.
QUORPKG_API std::string PMSGetSystemArchString();
/// The code of a platform or family name, or kArchNone.
QUORPKG_API unsigned long PMSMapSystemArch(const char* name);
/// The code of this machine's platform, kArchUnlisted or kArchNone.
QUORPKG_API unsigned long PMSGetSystemArch();
/// Adds the codes of `names`; a family such as "x86_64" adds those of its platforms.
QUORPKG_API void PMSArchSetInsert(std::vector<std::string> names, std::set<unsigned long>& codes);

/// Whether a list of platform names, with its codes, admits the system. "noarch" does so only when alone.
QUORPKG_API bool PMSCheckArchMatched(unsigned long systemCode, const std::vector<std::string>& names,
                                     const std::set<unsigned long>& codes);
/// Whether `arch` admits this machine and `exclude_arch` does not.
QUORPKG_API bool PMSCheckPackageArchMatched(const PackageInfo& info);
/// Whether the names admit this machine; an empty list does not.
QUORPKG_API bool PMSCheckPackageArchMatched(const std::vector<std::string>& names);
/// Whether `model` is empty or names this machine, and `exclude_model` does not name it.
QUORPKG_API bool PMSCheckPackageModelMatched(const PackageInfo& info);
QUORPKG_API bool PMSCheckPackageArchModelMatched(const PackageInfo& info);

} // namespace QUORPackageTool
