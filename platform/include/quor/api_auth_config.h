#pragma once

#include <json/forwards.h>

#include <string>
#include <vector>

namespace QUOR {

/// The authentication settings of the web API. Here they are kept in /var/lib/qvx/api_auth.json, by type.
class APIAuthConfig {
public:
    /// Stores each element or member that is an object with a text "type", in place of that type's setting.
    bool Set(const Json::Value& settings);
    /// True also when there is no such setting.
    bool Delete(const std::string& type);
    /// The types that have a setting, whoever stored it.
    std::vector<std::string> Types() const;
};

} // namespace QUOR
