/*
 * Formats, splits, trims and compares text, reads numbers from it, and makes URLs and foreign text
 * fit to be logged or shown as markup. The functions work on their arguments alone and share no
 * state, so they need no order of calls. Some build on others: Tokenize filters what Split
 * returns, LeadingInt narrows LeadingInt64, and the functions for case go through Lower and Upper.
 * IsPrintableWord walks its text with DecodeUtf8, one code point at a time, and stops at the first
 * that is malformed or that IsControlOrSpace rejects.
 */
#include "util/text.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace util {
namespace {

// Bytes outside A to Z come back unchanged, those of multi-byte UTF-8 sequences included, so that
// a valid UTF-8 text stays valid.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The code point that starts at `at`, which then moves past it; nullopt for a malformed sequence.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& at)
{
    // The entry at index n describes sequences of n + 1 bytes. DecodeUtf8 takes the length from
    // the index, so the order of the table matters.
    struct Form {
        unsigned char lead; ///< the bits that mark the length
        unsigned char mask; ///< the lead's bits that belong to the code point
        char32_t least;     ///< below it the form is too long
    };
    static constexpr std::array<Form, 4> kForms{
        {{0x00, 0x7F, 0}, {0xC0, 0x1F, 0x80}, {0xE0, 0x0F, 0x800}, {0xF0, 0x07, 0x10000}}};
    constexpr char32_t kLargest = 0x10FFFF;
    constexpr char32_t kSurrogates = 0xD800;
    constexpr char32_t kSurrogatesEnd = 0xDFFF;

    // The caller must pass an `at` below the text's size. It moves only on success.
    const auto lead = static_cast<unsigned char>(text[at]);
    for (std::size_t length = 1; length <= kForms.size(); ++length) {
        const Form& form = kForms[length - 1];
        // For 0xC3 0xA9 the second form matches, since 0xC3 without its low five bits is 0xC0; the
        // point is then 3 << 6 | 0x29, which is 0xE9.
        if ((lead & ~form.mask & 0xFF) != form.lead) {
            continue;
        }
        // A sequence cut off by the end of the text is malformed; without this check the loop
        // below would read past the view.
        if (text.size() - at < length) {
            return std::nullopt;
        }
        char32_t point = lead & form.mask;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            point = point << 6 | (next & 0x3F);
        }
        // 0xC0 0x80 would decode to 0, which is below 0x80 and so refused: one character must not
        // have two spellings.
        if (point < form.least || point > kLargest || (point >= kSurrogates && point <= kSurrogatesEnd)) {
            return std::nullopt;
        }
        at += length;
        return point;
    }
    // No form matches a continuation byte without a lead, such as 0x80, nor a lead from 0xF8 up.
    return std::nullopt;
}

// The C0 and C1 controls, DEL, and every character of Unicode's White_Space property.
bool IsControlOrSpace(char32_t point)
{
    // Both ends of a range belong to it, so a single character is written as a pair of equal
    // values.
    constexpr std::array<std::pair<char32_t, char32_t>, 8> kRanges{{{0x00, 0x20},
                                                                    {0x7F, 0xA0},
                                                                    {0x1680, 0x1680},
                                                                    {0x2000, 0x200A},
                                                                    {0x2028, 0x2029},
                                                                    {0x202F, 0x202F},
                                                                    {0x205F, 0x205F},
                                                                    {0x3000, 0x3000}}};
    return std::ranges::any_of(
        kRanges, [point](const auto& range) { return point >= range.first && point <= range.second; });
}

} // namespace

bool IsPrintableWord(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::optional<char32_t> point = DecodeUtf8(text, at);
        if (!point || IsControlOrSpace(*point)) {
            return false;
        }
    }
    return !text.empty();
}

std::string Format(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    char* buffer = nullptr;
    const int length = vasprintf(&buffer, format, arguments);
    va_end(arguments);
    // After a failure the buffer's pointer is undefined, so it is neither read nor freed.
    if (length < 0) {
        return {};
    }
    // Built from the length rather than up to the first null, so that a null byte put in by %c
    // does not cut the text.
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}

// "a,,b" at "," gives "a", "" and "b", and "a," gives "a" and "". Without any separator characters
// the whole text is one field.
std::vector<std::string> Split(std::string_view text, std::string_view separators)
{
    std::vector<std::string> fields;
    while (true) {
        const std::size_t end = text.find_first_of(separators);
        fields.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(end + 1);
    }
}

// "a,,b" at "," gives "a" and "b"; a text that is empty or holds separators only gives no field at
// all.
std::vector<std::string> Tokenize(std::string_view text, std::string_view separators)
{
    std::vector<std::string> fields = Split(text, separators);
    std::erase(fields, "");
    return fields;
}

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

std::string Trim(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    // A last character is certain to be found here, since a first one was. For "  ab " first is 2
    // and last is 3, so the length is 3 + 1 - 2 = 2.
    return std::string(text.substr(first, text.find_last_not_of(kSpace) + 1 - first));
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    std::string replaced;
    // An empty `from` would be found at 0 forever, so it replaces nothing. What was put in is not
    // searched again: "aaa" with "aa" replaced by "b" gives "ba".
    for (std::size_t at = 0; !from.empty() && (at = text.find(from)) != std::string_view::npos;) {
        replaced.append(text.substr(0, at)).append(to);
        text.remove_prefix(at + from.size());
    }
    return replaced.append(text);
}

std::string WithoutCredentials(std::string_view url)
{
    constexpr std::string_view kSchemeEnd = "://";
    const std::size_t scheme = url.find(kSchemeEnd);
    const std::size_t host = scheme == std::string_view::npos ? 0 : scheme + kSchemeEnd.size();
    // The query's start bounds the search for the path, so that a '/' within a query is not taken
    // for the path's. Where nothing is found, both fall back to the end of the text.
    const std::size_t query = std::min(url.find_first_of("?#", host), url.size());
    const std::size_t path = std::min(url.find('/', host), query);
    const std::string_view authority = url.substr(host, path - host);
    // The last '@' counts, so that a password which holds one itself is dropped whole.
    const std::size_t user = authority.rfind('@');

    std::string shown(url.substr(0, host));
    shown.append(user == std::string_view::npos ? authority : authority.substr(user + 1));
    shown.append(url.substr(path, query - path));
    if (query < url.size()) {
        shown.append("?...");
    }
    return shown;
}

std::string OriginOf(std::string_view url)
{
    constexpr std::string_view kSchemeEnd = "://";
    const std::size_t scheme = url.find(kSchemeEnd);
    if (scheme == std::string_view::npos) {
        return {};
    }
    const std::size_t host = scheme + kSchemeEnd.size();
    // With no '/', '?' or '#' the length is npos - host, still more than what is left, and substr
    // cuts it to the end.
    std::string_view authority = url.substr(host, url.find_first_of("/?#", host) - host);
    // Without an '@' this is npos + 1, which wraps to 0 and removes nothing.
    authority.remove_prefix(authority.rfind('@') + 1);
    std::string origin = std::string(url.substr(0, host)).append(authority);
    std::ranges::transform(origin, origin.begin(), [](unsigned char c) { return std::tolower(c); });
    return origin;
}

// One pass over the input: the '&' of a reference that was put in is never escaped again.
std::string EscapeMarkup(std::string_view text)
{
    struct Reference {
        char character;
        std::string_view reference;
    };
    static constexpr std::array<Reference, 5> kReferences{
        {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}}};
    // In UTF-8, a lead and one byte of a range: the C1 controls, and the marks that turn the direction of
    // writing or embed another.
    struct Hidden {
        std::string_view lead;
        unsigned char low;
        unsigned char high;
    };
    static constexpr std::array<Hidden, 5> kHidden{{{"\xC2", 0x80, 0x9F},
                                                    {"\xD8", 0x9C, 0x9C},
                                                    {"\xE2\x80", 0x8E, 0x8F},
                                                    {"\xE2\x80", 0xAA, 0xAE},
                                                    {"\xE2\x81", 0xA6, 0xA9}}};
    const auto hiddenLength = [&](std::string_view rest) -> std::size_t {
        for (const Hidden& hidden : kHidden) {
            const std::size_t length = hidden.lead.size();
            // The size must exceed the lead's, since the byte after it is read next. It is
            // compared as unsigned because a plain char may be negative from 0x80 up.
            if (rest.size() > length && rest.starts_with(hidden.lead) &&
                static_cast<unsigned char>(rest[length]) >= hidden.low &&
                static_cast<unsigned char>(rest[length]) <= hidden.high) {
                return length + 1;
            }
        }
        return 0;
    };
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        // Looked for before single bytes are handled, since the whole sequence has to go: dropping
        // only a part would leave broken UTF-8. Nothing takes its place.
        if (const std::size_t hidden = hiddenLength(text.substr(at)); hidden > 0) {
            at += hidden;
            continue;
        }
        ++at;
        const auto* found = std::ranges::find(kReferences, c, &Reference::character);
        if (found != kReferences.end()) {
            escaped += found->reference;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            escaped += ' ';
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string ToLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), Lower);
    return text;
}

std::string ToUpper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), Upper);
    return text;
}

bool EqualsIgnoreCase(std::string_view left, std::string_view right)
{
    // Given both ends, std::equal returns false for texts of different length instead of reading
    // past the shorter.
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](char a, char b) { return Lower(a) == Lower(b); });
}

// "5000000000" fits 64 bits and is clamped to 2147483647, where a bare cast would wrap to another
// number.
std::int32_t LeadingInt(const std::string& text)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(LeadingInt64(text), INT32_MIN, INT32_MAX));
}

std::int64_t LeadingInt64(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

} // namespace util
