#pragma once

#include <string>
#include <string_view>

/// Percent-encodes every byte but the ASCII letters, the digits and "-._~".
std::string QuorCgiURLEncode(std::string_view text);
