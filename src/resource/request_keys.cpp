/*
 * Checks a resource request against the key tables and words the first thing wrong with it as a
 * message for the package's maker. FindWrongKey picks the table of the type, then WrongIn goes
 * through the keys of an object and WrongValue through the value of one key, each calling the
 * other for nested objects. The path grows on the way down, so the message names the exact place.
 * An empty optional means that nothing was found.
 */
#include "resource/request_keys.h"

#include "util/json.h"
#include "util/text.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace QUORPackageTool::Resource::RequestKeys {
namespace {

// Written as JSON, so that a quote or control character in a key comes out escaped in the message.
std::string Quoted(std::string_view text)
{
    return util::ToCompactJson(Json::Value(std::string(text)));
}

// ReplaceVariables turns such a string into a string or a boolean, or drops it.
bool IsPlaceholder(const Json::Value& value)
{
    return value.isString() &&
           (util::Contains(value.asString(), "{{") || util::Contains(value.asString(), "}}"));
}

bool IsScalarOf(Kind kind, const Json::Value& value)
{
    switch (kind) {
    case Kind::kString:
        return value.isString();
    case Kind::kText:
        return value.isString() || value.isNumeric() || value.isBool();
    case Kind::kBool:
        return value.isBool();
    case Kind::kFlag:
        return value.isBool() || value.isNumeric();
    case Kind::kInteger:
        // The value must fit an int: 3000000000 is refused, and so is 3.5.
        return value.isInt();
    default:
        return false;
    }
}

// In the order of examples/resource-keys.json, whose objects are sorted.
std::string KeysOf(std::span<const Key> keys)
{
    std::vector<std::string_view> sorted;
    std::ranges::transform(keys, std::back_inserter(sorted), &Key::name);
    std::ranges::sort(sorted);
    std::string names;
    for (const std::string_view name : sorted) {
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    return names;
}

// Declared ahead because it and WrongValue call each other. The value passed must be an object,
// which every caller checks first, as member names cannot be read from a string or an array.
std::optional<std::string> WrongIn(const std::string& path, std::string_view owner, std::span<const Key> keys,
                                   bool open, const Json::Value& object);

std::optional<std::string> WrongValue(const std::string& path, const Key& key, const Json::Value& value)
{
    const auto wrong = [&] {
        return path + " is no " + std::string(NameOf(key.kind)) + ": give it one, or take the key out";
    };
    switch (key.kind) {
    case Kind::kStrings:
        if (!value.isArray()) {
            return wrong();
        }
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            if (!value[i].isString()) {
                return path + "[" + std::to_string(i) + "] is no string: give it one";
            }
        }
        return std::nullopt;
    case Kind::kObject:
        return value.isObject() ? WrongIn(path, key.name, key.keys, key.open, value) : wrong();
    case Kind::kObjects:
        if (!value.isArray()) {
            return wrong();
        }
        // For "sdk-plugin" with a second plugin that says "evnt", element ends in "plugins"[1],
        // and the message reads: "sdk-plugin"."plugins"[1]."evnt" is no key of plugins; its keys
        // are event, relpath, timing, and so on.
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            const std::string element = path + "[" + std::to_string(i) + "]";
            if (!value[i].isObject()) {
                return element + " is no object: give it one";
            }
            if (auto cause = WrongIn(element, key.name, key.keys, key.open, value[i])) {
                return cause;
            }
        }
        return std::nullopt;
    default:
        // A placeholder passes for any scalar kind, even an integer, but the array and object
        // cases above do not accept one in place of the whole value.
        return IsScalarOf(key.kind, value) || IsPlaceholder(value) ? std::nullopt : std::optional(wrong());
    }
}

// Goes down only through keys of the table, so no deeper than the table does.
std::optional<std::string> WrongIn(const std::string& path, std::string_view owner, std::span<const Key> keys,
                                   bool open, const Json::Value& object)
{
    for (const std::string& name : object.getMemberNames()) {
        const std::string keyPath = path + "." + Quoted(name);
        const auto key = std::ranges::find(keys, name, &Key::name);
        if (key == keys.end()) {
            // An open object only tolerates unknown keys; those in its table are still checked, so
            // "type" in "QUOR.API.Auth" must be a string.
            if (open) {
                continue;
            }
            return keyPath + " is no key of " + std::string(owner) + "; " +
                   (keys.empty() ? std::string("it reads none: leave it {}")
                                 : "its keys are " + KeysOf(keys) + ": check the spelling, or take it out");
        }
        if (auto cause = WrongValue(keyPath, *key, object[name])) {
            return cause;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> FindWrongKey(const std::string& type, const Json::Value& request)
{
    const auto entry = std::ranges::find(kBuiltinRequests, type, &Request::type);
    // A type without an entry goes unchecked, so a new type in the worker table needs one in
    // kBuiltinRequests as well. A request that is not an object is not reported here either.
    if (entry == std::end(kBuiltinRequests) || !request.isObject()) {
        return std::nullopt;
    }
    return WrongIn(Quoted(type), type, entry->keys, false, request);
}

} // namespace QUORPackageTool::Resource::RequestKeys
