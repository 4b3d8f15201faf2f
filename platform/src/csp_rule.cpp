#include <quor/csp_rule.h>

#include "support.h"

#include <json/value.h>

namespace QUOR::QVX {
namespace {

constexpr char kState[] = "csp_rules";

} // namespace

CspRule::CspRule(std::string name, bool isPackage)
    : name_(std::move(name)), group_(isPackage ? "packages" : "system")
{
}

bool CspRule::Save(const Json::Value& rule)
{
    return platform::UpdateState(kState, [&](Json::Value& state) { state[group_][name_] = rule; });
}

bool CspRule::Delete()
{
    return platform::UpdateState(kState, [&](Json::Value& state) { state[group_].removeMember(name_); });
}

} // namespace QUOR::QVX
