#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <type_traits>

// jsoncpp throws when a value has another type than its reader assumes. Whatever comes from a package, a
// server, an event or a state file is read through these functions, none of which throws.
namespace util {

/// `errors`, when given, receives what is wrong with a text that is not JSON.
std::optional<Json::Value> ParseJson(std::string_view text, std::string* errors = nullptr);
/// Nothing when the file is missing or is not JSON.
std::optional<Json::Value> LoadJsonFile(const std::string& path);
/// The same for a file that another account may have made, read as ReadFileWithin reads it.
std::optional<Json::Value> LoadJsonFileWithin(const std::string& root, const std::string& path,
                                              std::size_t limit);
/// Saves like SaveFile: whole or not at all.
bool SaveJsonFile(const std::string& path, const Json::Value& value,
                  std::optional<mode_t> mode = std::nullopt);
/// The same, written out as it is made rather than held as one text, for a tree of megabytes; the writer that
/// does so is slower.
bool SaveLargeJsonFile(const std::string& path, const Json::Value& value,
                       std::optional<mode_t> mode = std::nullopt);
/// One line, without a line break at its end.
std::string ToCompactJson(const Json::Value& value);

/// The member, or null when it is missing or the value is no object.
const Json::Value& Member(const Json::Value& object, std::string_view key);
bool HasMember(const Json::Value& object, std::string_view key);
/// A copy of the member, or an empty object when it is missing.
Json::Value MemberOrEmptyObject(const Json::Value& object, std::string_view key);

/// The value itself when it has that type, else null, which has no members or elements to walk.
const Json::Value& IfObject(const Json::Value& value);
const Json::Value& IfArray(const Json::Value& value);

/// For writing into a value: one of another type is first replaced by an empty one.
Json::Value& MakeObject(Json::Value& value);
Json::Value& MakeArray(Json::Value& value);

// jsoncpp's own conversions (null is "", 0 or false; a number is its text); nothing where it would throw.
std::optional<std::string> AsString(const Json::Value& value);
std::optional<bool> AsBool(const Json::Value& value);
std::optional<int> AsInt(const Json::Value& value);
std::optional<unsigned> AsUInt(const Json::Value& value);
std::optional<std::int64_t> AsInt64(const Json::Value& value);
std::optional<std::uint64_t> AsUInt64(const Json::Value& value);
std::optional<double> AsDouble(const Json::Value& value);

/// The member through one of these conversions; the fallback when it is missing or does not convert.
template <typename Result>
Result ConvertMember(const Json::Value& object, std::string_view key,
                     std::optional<Result> (*convert)(const Json::Value&),
                     std::type_identity_t<Result> fallback)
{
    return HasMember(object, key) ? convert(Member(object, key)).value_or(fallback) : fallback;
}

/// The member converted to text; empty when it is missing, an array or an object.
std::string TextMember(const Json::Value& object, std::string_view key);
/// The same, for a caller that must tell those cases from an empty text.
std::optional<std::string> OptionalTextMember(const Json::Value& object, std::string_view key);
/// The member converted to a truth value; false when it is missing or does not convert.
bool FlagMember(const Json::Value& object, std::string_view key);

// The member when it has exactly that type, else the fallback.
std::string StringMember(const Json::Value& object, std::string_view key, std::string_view fallback = {});
bool BoolMember(const Json::Value& object, std::string_view key, bool fallback = false);
int IntMember(const Json::Value& object, std::string_view key, int fallback = 0);

/// Whether the value is an array that holds the element.
bool ArrayContains(const Json::Value& array, const Json::Value& element);

template <typename Range>
Json::Value ToJsonArray(const Range& elements)
{
    Json::Value array(Json::arrayValue);
    for (const auto& element : elements) {
        array.append(element);
    }
    return array;
}

} // namespace util
