/*
 * Helpers for text: splitting and joining lists, bringing a version to the same number of dotted
 * parts as another, and a hash whose values are stored. Splitting and hashing stop at the first
 * NUL, as C strings would. Functions that can fail return false and leave their output alone.
 */
#include "quorpkg/string_tools.h"

#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace QUORPackageTool {
namespace {

// Without a NUL, find gives npos and the whole text is kept. The view points into the caller's
// text and must not outlive it.
std::string_view UpToNul(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

} // namespace

std::vector<std::string> PMSExplodeString(const std::string& text, const std::string& separators)
{
    return util::Tokenize(UpToNul(text), separators);
}

std::string joinStringArray(std::vector<std::string> items, std::string separator)
{
    return util::Join(items, separator);
}

bool joinJsonArray(const Json::Value& array, const std::string& separator, std::string& out)
{
    if (!array.isArray()) {
        return false;
    }
    // Collected first, so that an element that cannot be converted leaves `out` unchanged.
    std::vector<std::string> items;
    for (const Json::Value& element : array) {
        std::optional<std::string> item = util::AsString(element);
        if (!item) {
            return false;
        }
        items.push_back(std::move(*item));
    }
    out = util::Join(items, separator);
    return true;
}

// Pads the part before the dash with ".0" until it has as many dots as the reference: "7-5"
// against "7.1.0-2" gives "7.0.0-5". A version with more dots is not shortened, and pieces after
// the second are dropped.
bool NormalizeVersion(std::string version, std::string reference, std::string& out)
{
    const std::vector<std::string> pieces = util::Tokenize(version, "-");
    const std::vector<std::string> referencePieces = util::Tokenize(reference, "-");
    if (pieces.empty() || referencePieces.empty()) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Failed to QLIBCSzListGet().");
        return false;
    }
    out = pieces[0];
    const auto wantedDots = std::ranges::count(referencePieces[0], '.');
    for (auto dots = std::ranges::count(out, '.'); dots < wantedDots; ++dots) {
        out += ".0";
    }
    if (pieces.size() > 1) {
        out += '-' + pieces[1];
    }
    return true;
}

// Appends to the text already in `*buffer`, which must be null or a NUL-terminated block from
// malloc, because it may be reallocated; the caller frees it.
bool NormalizeVersion(const char* version, const char* reference, char** buffer, int* bufferSize)
{
    std::string normalized;
    if (!version || !reference || !buffer || !bufferSize ||
        !NormalizeVersion(version, reference, normalized)) {
        return false;
    }
    const std::string text = (*buffer ? *buffer : "") + normalized;
    const std::size_t needed = text.size() + 1;
    // cmp_less compares by value, so a negative size counts as too small instead of turning into a
    // huge unsigned number.
    if (!*buffer || std::cmp_less(*bufferSize, needed)) {
        // Held apart from `*buffer`, since a failed realloc leaves the old block valid and still
        // the caller's.
        void* grown = std::realloc(*buffer, needed);
        if (!grown) {
            PKG_LOG(LOG_ERR, "Fail to allocate");
            return false;
        }
        *buffer = static_cast<char*>(grown);
        *bufferSize = static_cast<int>(needed);
    }
    std::memcpy(*buffer, text.c_str(), needed);
    return true;
}

unsigned long djb2(const std::string& text)
{
    // Stored badge records hold these values, so the hash wraps at 32 bits on every target.
    std::uint32_t hash = 5381;
    // "a" gives 5381 * 33 + 97 = 177670. The cast keeps bytes above 127 positive where char is
    // signed, so that the hash is the same on every target.
    for (const char byte : UpToNul(text)) {
        hash = hash * 33 + static_cast<unsigned char>(byte);
    }
    return hash;
}

} // namespace QUORPackageTool
