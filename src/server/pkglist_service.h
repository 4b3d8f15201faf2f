#pragma once

#include "quorpkg/server_list.h"

namespace QUORPackageCore {

class ServerListServiceImpl : public ServerListService {
public:
    ServerListServiceImpl(ServerListRepository& repository, ServerListFilter& filter)
        : repository_(repository), filter_(filter)
    {
    }

    bool GetQuorHistoryByPackages(const std::string& language, std::vector<PackageNameVersion> packages,
                                  Json::Value& out) override;
    bool GetQuorAll(bool force, const std::string& language, Json::Value& out) override;
    bool GetOtherAll(bool force, const std::string& language, Json::Value& out) override;
    bool HasQuorAll(const std::string& language) override;
    bool HasOtherAll(const std::string& language) override;

    /// Drops the filtered list of the official store, which depends on what is installed.
    static void EvictListCache(const std::string& language);

private:
    static std::string GetQuorDataCachePath(const std::string& language);
    static std::string GetOtherDataCachePath(const std::string& language);

    ServerListRepository& repository_;
    ServerListFilter& filter_;
};

} // namespace QUORPackageCore
