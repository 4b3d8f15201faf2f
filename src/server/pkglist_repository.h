#pragma once

#include "quorpkg/server_list.h"

namespace QUORPackageCore {

class HttpClient;

class ServerListRepositoryImpl : public ServerListRepository {
public:
    ServerListRepositoryImpl(HttpClient& http, ConfigurationService& configuration,
                             PackageInstalledService& installed)
        : http_(http), configuration_(configuration), installed_(installed)
    {
    }

    bool GetQuorHistoryByPackages(const std::string& language, std::vector<PackageNameVersion> packages,
                                  Json::Value& out) override;
    bool GetQuorAll(bool force, const std::string& language, Json::Value& out) override;
    bool GetOtherAll(bool force, const std::string& language, Json::Value& out) override;
    bool HasQuorAll(const std::string& language) override;
    bool HasOtherAll(const std::string& language) override;

private:
    static std::string GetQuorDataCachePath(const std::string& language);
    static std::string GetOtherDataCachePath(const std::string& language);

    bool GetQuorServerListFromServer(const std::string& language, Json::Value& out);
    bool GetOtherServerListFromServer(const std::string& url, const std::string& language, Json::Value& out);
    bool AskStore(const char* path, const std::string& language, const Json::Value& params, Json::Value& out);
    bool HasLimitedPackage();

    HttpClient& http_;
    ConfigurationService& configuration_;
    PackageInstalledService& installed_;
};

} // namespace QUORPackageCore
