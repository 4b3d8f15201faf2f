#pragma once

#include "util/file.h"

#include <ctime>
#include <string>

namespace QUORPackageTool {

/// A fresh folder of mode 0755 to unpack members of an archive into; empty when none can be made.
util::TempDir MakeWorkingDirectory();

/// Whether the package's target, var and tmp lead to folders, on a volume that can be written.
bool IsPackageTreeUsable(const std::string& name);

/// strftime in local time; empty when the time cannot be converted.
[[gnu::format(strftime, 2, 0)]] std::string FormatLocalTime(std::time_t time, const char* format);

} // namespace QUORPackageTool
