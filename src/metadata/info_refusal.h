#pragma once

#include "util/log.h"
#include "util/text.h"

#include <string>

namespace QUORPackageTool {

/// Why this thread's last read of an INFO file refused it, in the words of its log line: the key, and the
/// value or line at fault. Empty once a read begins, and after one that refused nothing.
const std::string& LastInfoRefusal();
void KeepInfoRefusal(std::string reason);
/// Why the INFO gives no package that can be installed: the last refusal, or else the rule for the name.
std::string InfoPackageRefusal(const std::string& name);

} // namespace QUORPackageTool

/// Logs why an INFO is refused, and keeps that for the refusal that the caller reports.
#define INFO_REFUSAL(format, ...)                                                                            \
    do {                                                                                                     \
        PKG_LOG(LOG_ERR, format __VA_OPT__(, ) __VA_ARGS__);                                                 \
        ::QUORPackageTool::KeepInfoRefusal(::util::Format(format __VA_OPT__(, ) __VA_ARGS__));               \
    } while (false)
