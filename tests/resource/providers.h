#pragma once

#include "support/files.h"

namespace test {

inline const std::string kProviderList = "/usr/local/share/quorpkg/global";

inline Json::Value PluginRecord(const std::string& id, const char* interval, const char* path = PROBE_WORKER)
{
    Json::Value record = J(R"({"major": 1, "minor": 2})");
    record["id"] = id;
    record["interval"] = interval;
    record["path"] = path;
    return record;
}

/// Registers the newest provider.
inline void Provide(const std::string& provider, const std::vector<Json::Value>& records)
{
    Json::Value file;
    for (const Json::Value& record : records) {
        file["workers"].append(record);
    }
    WriteJson("/usr/local/share/quorpkg/" + provider, file);
    Json::Value list = ReadJson(kProviderList);
    list["providers"].append(provider);
    WriteJson(kProviderList, list);
}

} // namespace test
