#pragma once

#include <string>
#include <vector>

namespace QUORPackageTool {

/// Every folder that PMSGetTmpDir or PMSGetSystemTmpDir may give, whether it exists or not: that of each
/// mounted volume, cold storage too, and the system's.
std::vector<std::string> EveryTmpDir();

} // namespace QUORPackageTool
