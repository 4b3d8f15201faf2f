#include "util/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace util {

std::string LogExcerpt(std::string_view text, std::size_t limit)
{
    const std::string_view shown = text.substr(0, limit);
    std::string excerpt;
    excerpt.reserve(shown.size());
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            excerpt += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            excerpt += escaped;
        }
    }
    if (shown.size() < text.size()) {
        excerpt += "...(" + std::to_string(text.size() - shown.size()) + " more bytes)";
    }
    return excerpt;
}

void Log(int level, const char* format, ...)
{
    const int error = errno;
    va_list arguments;
    va_start(arguments, format);
    vsyslog(level, format, arguments);
    va_end(arguments);
    errno = error;
}

} // namespace util
