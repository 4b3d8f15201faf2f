#pragma once

#include "quorpkg/package_manager.h"

namespace QUORPackageTool {

/// Records the result and gives false.
inline bool Fail(PackageManager& manager, PKG_ERRCODE code, Json::Value details = {})
{
    manager.setResult(code, std::move(details));
    return false;
}

} // namespace QUORPackageTool
