#pragma once

#include "quorpkg/package_info.h"

#include <optional>
#include <string>
#include <vector>

namespace QUORPackageTool {

/// Denies the package's applications to one of the system's own groups. True also when there is no such
/// group.
bool DenyGroupAccess(const std::string& group, const PackageInfo& info);

/// Takes each application that INFO names as the package's own before anything acts on its rules: one that
/// the privilege database has rules of, or that another package holds, is the system's, the administrator's
/// or that package's. `earlier` is the INFO of the version that an upgrade replaces, whose applications are
/// the package's also where an older library installed it without the record. Whole or not at all; gives
/// the application refused (logged), or nothing.
std::optional<std::string> ClaimApplications(const PackageInfo& info, const PackageInfo* earlier);

/// Those of the applications that the package holds.
std::vector<std::string> HeldApplications(const std::string& package, const std::vector<std::string>& apps);

/// Lets go of applications that the package holds: the rule that denied one to guests goes with it, where it
/// is still the one that the install wrote.
void ReleaseApplications(const std::string& package, const std::vector<std::string>& apps);

} // namespace QUORPackageTool
