#pragma once

#include <json/forwards.h>

#include <string>
#include <vector>

namespace QUOR {

/// The OAuth scopes that the web API offers, which its "QUOR.Core.OAuth.Scope" calls change. Here they are
/// kept in /var/lib/qvx/oauth_scope.json, by id.
class OAuthScopes {
public:
    /// Stores each element that is an object with a text "id", in place of that id's scope.
    bool Set(const Json::Value& scopes);
    /// Removes the scope of each id, a text or an array of them; true also for an id without one.
    bool Delete(const Json::Value& ids);
    /// Every scope, whoever registered it, in the order of their ids.
    Json::Value List() const;
};

} // namespace QUOR
