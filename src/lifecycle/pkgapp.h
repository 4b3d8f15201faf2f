#pragma once

#include "quorpkg/package_info.h"

#include <string>

namespace QUORPackageTool {

/// Denies the package's applications to one of the system's own groups. True also when there is no such
/// group.
bool DenyGroupAccess(const std::string& group, const PackageInfo& info);

} // namespace QUORPackageTool
