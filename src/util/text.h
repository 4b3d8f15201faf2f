#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace util {

[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);

/// Splits at each of the separator characters and keeps empty fields: "" gives one field.
std::vector<std::string> Split(std::string_view text, std::string_view separators);
/// The same without the empty fields.
std::vector<std::string> Tokenize(std::string_view text, std::string_view separators);

template <typename Range>
std::string Join(const Range& texts, std::string_view separator)
{
    std::string joined;
    std::string_view before;
    for (const auto& text : texts) {
        joined.append(before).append(text);
        before = separator;
    }
    return joined;
}

/// For the C strings of the older interface, where null stands for an empty one.
inline const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

bool Contains(std::string_view text, std::string_view part);
std::string Trim(std::string_view text);
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

/// A URL as a log line may show it: without the user and password before its host, and with "?..." in place
/// of a query or fragment, either of which may carry a token.
std::string WithoutCredentials(std::string_view url);
/// The scheme and host, with its port, of a URL, in lower case and without a user or password; empty for a
/// text that has no "://".
std::string OriginOf(std::string_view url);

/// The text as markup shows it: with &, <, >, " and ' as character references, control characters as blanks,
/// and without the marks that would turn the direction of writing around it.
std::string EscapeMarkup(std::string_view text);

// ASCII only, whatever the host's locale.
std::string ToLower(std::string text);
std::string ToUpper(std::string text);
bool EqualsIgnoreCase(std::string_view left, std::string_view right);

/// Whether the text is non-empty, valid UTF-8 (shortest forms, no surrogates) and holds no control character
/// and no white space, so that it reads the same wherever it is shown, logged or split into words.
bool IsPrintableWord(std::string_view text);

/// The leading decimal number as strtol reads it: 0 when there is none, saturated when it is too large.
std::int32_t LeadingInt(const std::string& text);
std::int64_t LeadingInt64(const std::string& text);

} // namespace util
