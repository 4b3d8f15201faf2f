#pragma once

#include "quorpkg/http_client.h"
#include "server/pkgcurltool.h"

namespace QUORPackageCore {

/// Sets each member of the object `params` as its JSON text, as the overload for a hash does.
bool SetGivenQueryParams(QUORPackageTool::QueryParams& query, const Json::Value& params);

} // namespace QUORPackageCore
