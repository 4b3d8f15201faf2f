#pragma once

#include <json/forwards.h>

#include <optional>

namespace QUORPackageTool::Resource {

/// Calls a web API of the OS on behalf of "admin": through the API daemon, or through the web API tool when
/// the daemon cannot be reached. `params` holds "api", "method", "version" and the method's own members.
/// True when the reply reports success; every failure is logged.
bool CallWebAPI(const Json::Value& params);

/// CallWebAPI, for a method that answers: the reply's "data", null when it has none; nothing on a failure.
std::optional<Json::Value> QueryWebAPI(const Json::Value& params);

} // namespace QUORPackageTool::Resource
