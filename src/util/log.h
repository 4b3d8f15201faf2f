#pragma once

#include <quor/error.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <syslog.h>

namespace util {

/// What outside input a log line may show: its first `limit` bytes, with every byte other than printable
/// ASCII and the backslash written as \xNN, and the count of what was left out. So a reply or a script's
/// output can neither end the line, move a terminal nor fill the log.
std::string LogExcerpt(std::string_view text, std::size_t limit = 256);

/// syslog that leaves errno alone, so that a failure can be logged and still be examined.
[[gnu::format(printf, 2, 3)]] void Log(int level, const char* format, ...);

} // namespace util

/// Logs a message that begins with the source file and line.
#define PKG_LOG(level, format, ...)                                                                          \
    ::util::Log(level, "%s:%d " format, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

/// The same, ending in the core error and the place where it was set.
#define PKG_LOG_CORE(level, format, ...) PKG_LOG_CORE_TIGHT(level, format " " __VA_OPT__(, ) __VA_ARGS__)

/// For the messages that have no space before that ending.
#define PKG_LOG_CORE_TIGHT(level, format, ...)                                                               \
    PKG_LOG(level, format "[0x%04X %s:%d]", __VA_ARGS__ __VA_OPT__(, ) QLIBCErrGet(), QLIBCErrorGetFile(),   \
            QLIBCErrorGetLine())

/// Sets the core error and gives false.
#define CORE_FAIL(code) (QLIBC_SET_ERROR(code), false)
