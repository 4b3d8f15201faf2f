#pragma once

#include <json/forwards.h>

#include <string>

namespace QUOR::QUORCrond {

/// The scheduled jobs of one owner. Here they are kept in /var/lib/qvx/crond.json, as {"system": {name:
/// jobs}, "packages": {name: jobs}}, and nothing runs them.
class ConfigManager {
public:
    ConfigManager(std::string name, bool isPackage);

    bool Exist() const;
    /// Replaces the owner's jobs by one job or an array of them. Refuses a job without a text "cmd".
    bool Save(const Json::Value& jobs);
    /// True also when there was nothing to remove.
    bool Remove();

    /// Makes each job of the array run as `user`.
    static void ReplacePkgUserName(Json::Value& jobs, const std::string& user);

private:
    std::string name_;
    const char* group_;
};

} // namespace QUOR::QUORCrond
