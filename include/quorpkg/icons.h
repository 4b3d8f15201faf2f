#pragma once

#include "quorpkg/export.h"

#include <string>

namespace QUORPackageTool {

/// Drops the cached icons of an installed package.
QUORPKG_API void EvictInstallPackageImageCache(const std::string& package);

} // namespace QUORPackageTool
