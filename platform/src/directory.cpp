#include <quor/directory.h>

#include "support.h"

#include <quor/error.h>

#include <json/value.h>

namespace {

Json::Value Membership(const char* kind)
{
    const Json::Value state = platform::LoadState("directory");
    return state.isObject() && state[kind].isObject() ? state[kind] : Json::Value();
}

} // namespace

bool QUORLDAPIsBinded()
{
    return Membership("ldap").isObject();
}

int QUORLDAPLoginSuffixGet(std::string& suffix)
{
    const Json::Value value = Membership("ldap")["suffix"];
    if (!value.isString()) {
        QLIBC_SET_ERROR(CoreError::kKeyNotFound);
        return -1;
    }
    suffix = value.asString();
    return 0;
}

bool QUORWinsIsJoined()
{
    return Membership("domain").isObject();
}

int QUORGroupDomainAdminListGet(std::vector<std::string>& groups)
{
    const Json::Value names = Membership("domain")["admin_groups"];
    if (!names.isArray()) {
        QLIBC_SET_ERROR(CoreError::kKeyNotFound);
        return -1;
    }
    for (const Json::Value& name : names) {
        if (name.isString()) {
            groups.push_back(name.asString());
        }
    }
    return 0;
}
