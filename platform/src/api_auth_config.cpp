#include <quor/api_auth_config.h>

#include "support.h"

#include <json/value.h>

namespace QUOR {
namespace {

constexpr char kState[] = "api_auth";

} // namespace

bool APIAuthConfig::Set(const Json::Value& settings)
{
    return platform::UpdateState(kState, [&](Json::Value& state) {
        for (const Json::Value& setting : settings) {
            if (setting.isObject() && setting["type"].isString()) {
                state[setting["type"].asString()] = setting;
            }
        }
    });
}

bool APIAuthConfig::Delete(const std::string& type)
{
    return platform::UpdateState(kState, [&](Json::Value& state) { state.removeMember(type); });
}

std::vector<std::string> APIAuthConfig::Types() const
{
    const Json::Value state = platform::LoadState(kState);
    return state.isObject() ? state.getMemberNames() : std::vector<std::string>();
}

} // namespace QUOR
