/*
 * Opens libcurl at run time and passes calls on to the functions found in it. Each wrapper asks
 * Loaded() for the table of function pointers, so whichever is called first loads the library and
 * the later ones reuse the result. The table is handed out only when every function was found;
 * otherwise a wrapper returns a failure value or does nothing.
 */
#include "server/curl_library.h"

#include "util/log.h"

#include <dlfcn.h>
#include <mutex>

namespace QUORPackageTool {
namespace {

// The name that the library has had for as long as its interface has stood.
constexpr char kCurlLibrary[] = "libcurl.so.4";

// The signatures must match libcurl's own, since the cast in Find checks nothing.
struct Functions {
    CURLcode (*globalInit)(long);
    void (*globalCleanup)();
    CURL* (*open)();
    void (*close)(CURL*);
    CURLcode (*perform)(CURL*);
    const char* (*error)(CURLcode);
    char* (*escape)(CURL*, const char*, int);
    void (*free)(void*);
    detail::SetOption setOption;
    detail::GetInfo getInfo;
};

template <typename Function>
bool Find(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Loaded once and never unloaded: what it started, such as its global state, lives as long as the process.
const Functions* Loaded()
{
    static std::once_flag once;
    static Functions functions{};
    static bool loaded = false;
    // Threads that arrive during the load wait here until both statics are set. A failed load
    // counts as done too and is not tried again.
    std::call_once(once, [] {
        // RTLD_NOW resolves all functions here, so an unresolved one fails the load instead of a
        // later call.
        void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        // The chain stops at the first name that is missing, so dlerror() below speaks of that
        // one.
        loaded = library != nullptr && Find(library, "curl_global_init", functions.globalInit) &&
                 Find(library, "curl_global_cleanup", functions.globalCleanup) &&
                 Find(library, "curl_easy_init", functions.open) &&
                 Find(library, "curl_easy_cleanup", functions.close) &&
                 Find(library, "curl_easy_perform", functions.perform) &&
                 Find(library, "curl_easy_strerror", functions.error) &&
                 Find(library, "curl_easy_escape", functions.escape) &&
                 Find(library, "curl_free", functions.free) &&
                 Find(library, "curl_easy_setopt", functions.setOption) &&
                 Find(library, "curl_easy_getinfo", functions.getInfo);
        if (!loaded) {
            PKG_LOG(LOG_ERR, "Failed to load %s, %s", kCurlLibrary, dlerror());
        }
    });
    return loaded ? &functions : nullptr;
}

} // namespace

CURLcode CurlGlobalInit(long flags)
{
    const Functions* curl = Loaded();
    return curl != nullptr ? curl->globalInit(flags) : CURLE_FAILED_INIT;
}

void CurlGlobalCleanup()
{
    if (const Functions* curl = Loaded()) {
        curl->globalCleanup();
    }
}

CURL* CurlOpen()
{
    const Functions* curl = Loaded();
    return curl != nullptr ? curl->open() : nullptr;
}

void CurlClose(CURL* handle)
{
    if (const Functions* curl = Loaded(); curl != nullptr && handle != nullptr) {
        curl->close(handle);
    }
}

CURLcode CurlPerform(CURL* handle)
{
    const Functions* curl = Loaded();
    return curl != nullptr ? curl->perform(handle) : CURLE_FAILED_INIT;
}

const char* CurlError(CURLcode code)
{
    const Functions* curl = Loaded();
    return curl != nullptr ? curl->error(code) : "libcurl could not be loaded";
}

// The text returned is libcurl's memory and goes back through CurlFree.
char* CurlEscape(CURL* handle, const char* text, int length)
{
    const Functions* curl = Loaded();
    return curl != nullptr ? curl->escape(handle, text, length) : nullptr;
}

void CurlFree(void* memory)
{
    if (const Functions* curl = Loaded(); curl != nullptr && memory != nullptr) {
        curl->free(memory);
    }
}

namespace detail {

// curl_easy_setopt takes variable arguments, which a plain wrapper could not pass on; the header's
// template calls this pointer with the caller's own type.
SetOption CurlSetOptionFunction()
{
    const Functions* curl = Loaded();
    return curl != nullptr ? curl->setOption : nullptr;
}

GetInfo CurlGetInfoFunction()
{
    const Functions* curl = Loaded();
    return curl != nullptr ? curl->getInfo : nullptr;
}

} // namespace detail
} // namespace QUORPackageTool
