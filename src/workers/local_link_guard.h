#pragma once

#include <json/value.h>

#include <string>

namespace QUORPackageTool::Resource {

/// Why each start would refuse the "usr-local-linker" request for the payload at `root`, as the start tells
/// the user: the first link that the system keeps, or that leads to nothing that the package may link. Empty
/// where none is refused. Judges what stands in `root` now, and makes nothing.
std::string RefusedLocalLink(const std::string& root, const Json::Value& request, bool strangers);

} // namespace QUORPackageTool::Resource
