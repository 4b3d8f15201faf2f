#pragma once

#include <curl/curl.h>

// libcurl and the many libraries that it brings, loaded at the first transfer, so that what never downloads,
// such as a list, an install of a local archive, a start or a stop, starts without them. Each call gives
// CURLE_FAILED_INIT, or nothing, where the library cannot be loaded (logged once).
namespace QUORPackageTool {

CURLcode CurlGlobalInit(long flags);
void CurlGlobalCleanup();
CURL* CurlOpen();
void CurlClose(CURL* handle);
CURLcode CurlPerform(CURL* handle);
const char* CurlError(CURLcode code);
char* CurlEscape(CURL* handle, const char* text, int length);
void CurlFree(void* memory);

namespace detail {
using SetOption = CURLcode (*)(CURL*, CURLoption, ...);
using GetInfo = CURLcode (*)(CURL*, CURLINFO, ...);
SetOption CurlSetOptionFunction();
GetInfo CurlGetInfoFunction();
} // namespace detail

/// curl_easy_setopt and curl_easy_getinfo, which take one value of the type that the option has.
template <typename Value>
CURLcode CurlSetOption(CURL* handle, CURLoption option, Value value)
{
    const detail::SetOption set = detail::CurlSetOptionFunction();
    return set != nullptr ? set(handle, option, value) : CURLE_FAILED_INIT;
}

template <typename Value>
CURLcode CurlGetInfo(CURL* handle, CURLINFO info, Value* value)
{
    const detail::GetInfo get = detail::CurlGetInfoFunction();
    return get != nullptr ? get(handle, info, value) : CURLE_FAILED_INIT;
}

} // namespace QUORPackageTool
