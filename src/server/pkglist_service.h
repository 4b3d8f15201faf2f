#pragma once

#include "quorpkg/server_list.h"

namespace QUORPackageCore {

/// Exported with this layout, because host programs build it where they build the locator's services.
class QUORPKG_API ServerListServiceImpl : public ServerListService {
public:
    ServerListServiceImpl(ServerListRepository& repository, ServerListFilter& filter);

    bool GetQuorHistoryByPackages(const std::string& language, std::vector<PackageNameVersion> packages,
                                  Json::Value& out) override;
    bool GetQuorAll(bool force, const std::string& language, Json::Value& out) override;
    bool GetOtherAll(bool force, const std::string& language, Json::Value& out) override;
    bool HasQuorAll(const std::string& language) override;
    bool HasOtherAll(const std::string& language) override;

    /// Drops the filtered list of the official store, which depends on what is installed.
    /// Always 0.
    static int EvictListCache(const std::string& language);

    std::string GetQuorDataCachePath(const std::string& language);
    std::string GetOtherDataCachePath(const std::string& language);

private:
    ServerListRepository& repository_;
    ServerListFilter& filter_;
};

} // namespace QUORPackageCore
