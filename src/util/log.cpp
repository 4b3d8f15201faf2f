#include "util/log.h"

#include <cerrno>
#include <cstdarg>

namespace util {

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
