#pragma once

#include <json/forwards.h>

#include <string>

namespace QUOR::QVX {

/// One owner's addition to the web interface's content security policy. Here the rules are kept in
/// /var/lib/qvx/csp_rules.json, as {"system": {name: rule}, "packages": {name: rule}}.
class CspRule {
public:
    CspRule(std::string name, bool isPackage);

    /// Replaces the owner's rule.
    bool Save(const Json::Value& rule);
    /// True also when there is none.
    bool Delete();

private:
    std::string name_;
    const char* group_;
};

} // namespace QUOR::QVX
