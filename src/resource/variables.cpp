#include "quorpkg/resource.h"

#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <map>

namespace QUORPackageTool::Util {
namespace {

struct DictValue {
    Json::ValueType type;
    std::string text;
};

// By placeholder, braces included. Replacements are made in this order.
using Dictionary = std::map<std::string, DictValue>;

Dictionary MakeDictionary(const Json::Value& variables)
{
    Dictionary dictionary;
    for (const std::string& name : variables.getMemberNames()) {
        const Json::Value& value = variables[name];
        if (value.isString() || value.isNumeric() || value.isBool()) {
            dictionary["{{" + name + "}}"] = {value.isBool() ? Json::booleanValue : Json::stringValue,
                                              value.asString()};
        }
    }
    return dictionary;
}

bool HasPlaceholder(const std::string& text)
{
    return util::Contains(text, "{{") || util::Contains(text, "}}");
}

// Null when a placeholder is left over.
Json::Value FillIn(const Dictionary& dictionary, std::string text)
{
    if (!HasPlaceholder(text)) {
        return text;
    }
    if (const auto whole = dictionary.find(text);
        whole != dictionary.end() && whole->second.type == Json::booleanValue) {
        return whole->second.text == "true";
    }
    for (const auto& [placeholder, value] : dictionary) {
        if (value.type == Json::stringValue) {
            text = util::ReplaceAll(text, placeholder, value.text);
        }
    }
    return HasPlaceholder(text) ? Json::Value() : Json::Value(text);
}

Json::Value Substitute(const Dictionary& dictionary, const Json::Value& value)
{
    if (value.isString()) {
        return FillIn(dictionary, value.asString());
    }
    if (!value.isObject() && !value.isArray()) {
        return value;
    }
    Json::Value result(value.type());
    for (auto child = value.begin(); child != value.end(); ++child) {
        Json::Value filled = Substitute(dictionary, *child);
        if (filled.isNull()) {
            continue;
        }
        if (value.isArray()) {
            result.append(std::move(filled));
        } else {
            result[child.name()] = std::move(filled);
        }
    }
    return result;
}

} // namespace

bool ReplaceVariables(const Json::Value& variables, Json::Value& target)
{
    if (!variables.isObject()) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    target = Substitute(MakeDictionary(variables), target);
    return true;
}

} // namespace QUORPackageTool::Util
