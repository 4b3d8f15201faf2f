#pragma once

#include <optional>
#include <string>
#include <string_view>

/// Base64 on one line.
std::string QLIBCBase64SzEncodeFull(std::string_view bytes);

/// Skips white space; gives nothing for a text that is not Base64.
std::optional<std::string> QLIBCBase64Decode(std::string_view text);
