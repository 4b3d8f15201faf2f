#include <quor/oauth_scope.h>

#include "support.h"

#include <json/value.h>

namespace QUOR {
namespace {

constexpr char kState[] = "oauth_scope";

} // namespace

bool OAuthScopes::Set(const Json::Value& scopes)
{
    if (!scopes.isArray()) {
        return false;
    }
    return platform::UpdateState(kState, [&](Json::Value& state) {
        for (const Json::Value& scope : scopes) {
            if (scope.isObject() && scope["id"].isString()) {
                state[scope["id"].asString()] = scope;
            }
        }
    });
}

bool OAuthScopes::Delete(const Json::Value& ids)
{
    if (!ids.isArray() && !ids.isString()) {
        return false;
    }
    return platform::UpdateState(kState, [&](Json::Value& state) {
        if (!state.isObject()) {
            return;
        }
        if (ids.isString()) {
            state.removeMember(ids.asString());
        }
        for (const Json::Value& id : ids.isArray() ? ids : Json::Value(Json::arrayValue)) {
            if (id.isString()) {
                state.removeMember(id.asString());
            }
        }
    });
}

Json::Value OAuthScopes::List() const
{
    const Json::Value state = platform::LoadState(kState);
    Json::Value scopes(Json::arrayValue);
    for (const std::string& id : state.isObject() ? state.getMemberNames() : std::vector<std::string>()) {
        scopes.append(state[id]);
    }
    return scopes;
}

} // namespace QUOR
