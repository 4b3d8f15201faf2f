#pragma once

#include "quorpkg/installed.h"

namespace QUORPackageCore {

class PackageSettingService;
class ServerListService;

/// Exported with this layout, because host programs build it where they build the locator's services.
class QUORPKG_API InstalledListRepositoryImpl : public InstalledListRepository {
public:
    InstalledListRepositoryImpl(PackageSettingService& settings, PackageInstalledService& installed,
                                ServerListService& serverLists);

    bool GetAll(bool force, const std::string& user, const std::string& language, PKG_INFO_ADDITIONAL mask,
                Json::Value& out) override;
    bool GetOne(bool force, const std::string& user, const std::string& language, PKG_INFO_ADDITIONAL mask,
                Json::Value& out, const std::string& name) override;

    /// Always true. `force` is not used: the entries are built afresh.
    bool GetRange(bool force, const std::string& user, const std::string& language, PKG_INFO_ADDITIONAL mask,
                  Json::Value& out, std::set<std::string> names);
    void GetAutoUpdateConfigs(bool& all, std::set<std::string>& names);

private:
    PackageSettingService& settings_;
    PackageInstalledService& installed_;
    ServerListService& serverLists_;
};

/// Exported for the same reason.
class QUORPKG_API InstalledListServiceImpl : public InstalledListService {
public:
    explicit InstalledListServiceImpl(InstalledListRepository& repository);

    bool GetAll(bool force, const std::string& user, const std::string& language, PKG_INFO_ADDITIONAL mask,
                Json::Value& out) override;
    bool GetOne(bool force, const std::string& user, const std::string& language, PKG_INFO_ADDITIONAL mask,
                Json::Value& out, const std::string& name) override;

    static std::string GetListCachePath(const std::string& language);
    /// Deletes the cached list of a language, and gives 0 whether or not there was one.
    static int EvictListCache(const std::string& language);

private:
    InstalledListRepository& repository_;
};

} // namespace QUORPackageCore
