#pragma once

#include <json/forwards.h>

namespace QUORPackageTool::Resource {

/// Calls a web API of the OS on behalf of "admin": through the API daemon, or through the web API tool when
/// the daemon cannot be reached. `params` holds "api", "method", "version" and the method's own members.
/// True when the reply reports success; every failure is logged.
bool CallWebAPI(const Json::Value& params);

} // namespace QUORPackageTool::Resource
