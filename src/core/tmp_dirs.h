#pragma once

#include <string>
#include <vector>

namespace QUORPackageTool {

/// The system's temporary folder of the package manager's own, in which it reads before any volume is chosen.
inline constexpr char kOwnTmpDir[] = "/tmp/quorpkg";

/// Every folder that PMSGetTmpDir or PMSGetSystemTmpDir may give, whether it exists or not: that of each
/// mounted volume, cold storage too, and the system's.
std::vector<std::string> EveryTmpDir();

} // namespace QUORPackageTool
