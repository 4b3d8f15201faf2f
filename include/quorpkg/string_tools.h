#pragma once

#include "quorpkg/export.h"

#include <json/forwards.h>

#include <string>
#include <vector>

namespace QUORPackageTool {

/// The non-empty pieces of `text` between any of the characters of `separators`.
QUORPKG_API std::vector<std::string> PMSExplodeString(const std::string& text, const std::string& separators);
QUORPKG_API std::string joinStringArray(std::vector<std::string> items, std::string separator);
/// False, with `out` unchanged, unless `array` is an array of values that convert to text.
QUORPKG_API bool joinJsonArray(const Json::Value& array, const std::string& separator, std::string& out);

/// Pads `version` with ".0" to as many pieces as `reference` has: 1.2-0045 beside 1.2.3-10 is 1.2.0-0045.
/// False when either is empty.
QUORPKG_API bool NormalizeVersion(std::string version, std::string reference, std::string& out);
/// The same, appended to the text in `*buffer`: `*bufferSize` bytes from malloc(), which grow as needed.
QUORPKG_API bool NormalizeVersion(const char* version, const char* reference, char** buffer, int* bufferSize);

/// The djb2 hash of the text, in 32 bits on every target.
QUORPKG_API unsigned long djb2(const std::string& text);

} // namespace QUORPackageTool
