#pragma once

#include <string>
#include <vector>

namespace QUORPackageTool::Resource {

/// The folders into which root publishes the feasibility checks of packages, one for each check type that the
/// system knows.
std::vector<std::string> FeasibilityPluginFolders();

} // namespace QUORPackageTool::Resource
