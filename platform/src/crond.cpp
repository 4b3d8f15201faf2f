#include <quor/crond.h>

#include "support.h"

#include <json/value.h>

#include <algorithm>

namespace QUOR::QUORCrond {
namespace {

constexpr char kState[] = "crond";

bool IsJob(const Json::Value& job)
{
    return job.isObject() && job["cmd"].isString();
}

} // namespace

ConfigManager::ConfigManager(std::string name, bool isPackage)
    : name_(std::move(name)), group_(isPackage ? "packages" : "system")
{
}

bool ConfigManager::Exist() const
{
    return platform::LoadState(kState)[group_].isMember(name_);
}

bool ConfigManager::Save(const Json::Value& jobs)
{
    const bool valid = jobs.isArray() ? std::all_of(jobs.begin(), jobs.end(), IsJob) : IsJob(jobs);
    return valid && platform::UpdateState(kState, [&](Json::Value& state) { state[group_][name_] = jobs; });
}

bool ConfigManager::Remove()
{
    return platform::UpdateState(kState, [&](Json::Value& state) { state[group_].removeMember(name_); });
}

void ConfigManager::ReplacePkgUserName(Json::Value& jobs, const std::string& user)
{
    for (Json::Value& job : jobs) {
        if (job.isObject()) {
            job["user"] = user;
        }
    }
}

} // namespace QUOR::QUORCrond
