#include <quor/error.h>

namespace {

struct LastError {
    int code = CoreError::kNone;
    const char* file = "";
    int line = 0;
};

thread_local LastError lastError;

} // namespace

void QLIBCErrSetEx(int code, const char* file, int line)
{
    lastError = {code, file, line};
}

int QLIBCErrGet()
{
    return lastError.code;
}

const char* QLIBCErrorGetFile()
{
    return lastError.file;
}

int QLIBCErrorGetLine()
{
    return lastError.line;
}
