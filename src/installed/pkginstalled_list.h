#pragma once

#include "quorpkg/installed.h"

namespace QUORPackageCore {

class PackageSettingService;
class ServerListService;

class InstalledListRepositoryImpl : public InstalledListRepository {
public:
    InstalledListRepositoryImpl(PackageSettingService& settings, PackageInstalledService& installed,
                                ServerListService& serverLists);

    bool GetAll(bool force, const std::string& user, const std::string& language, PKG_INFO_ADDITIONAL mask,
                Json::Value& out) override;
    bool GetOne(bool force, const std::string& user, const std::string& language, PKG_INFO_ADDITIONAL mask,
                Json::Value& out, const std::string& name) override;

private:
    void GetRange(const std::string& user, const std::string& language, PKG_INFO_ADDITIONAL mask,
                  Json::Value& out, const std::set<std::string>& names);
    void GetAutoUpdateConfigs(bool& all, std::set<std::string>& names);

    PackageSettingService& settings_;
    PackageInstalledService& installed_;
    ServerListService& serverLists_;
};

class InstalledListServiceImpl : public InstalledListService {
public:
    explicit InstalledListServiceImpl(InstalledListRepository& repository) : repository_(repository) {}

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
