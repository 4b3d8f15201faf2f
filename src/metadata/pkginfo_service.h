#pragma once

#include "quorpkg/info_service.h"

#include <memory>

namespace QUORPackageCore {

class PackageEventService;

class PackageInfoServiceImpl : public PackageInfoService {
public:
    explicit PackageInfoServiceImpl(PackageEventService& events);
    ~PackageInfoServiceImpl() override;

    void EvictInMemoryCache(const std::string& event, const Json::Value& data);

    bool LoadResourceByPath(const std::string& dir, Json::Value& resource) override;
    bool LoadPrivilegeByPath(const std::string& dir, Json::Value& privilege) override;
    bool LoadInfoByName(const std::string& language, const std::string& name, PKG_INFO_ADDITIONAL mask,
                        QUORPackageTool::PackageInfo& info) override;
    bool LoadInstallWizardByPath(const std::string& userName, const std::string& language,
                                 const std::string& dir, const std::string& qbxPath,
                                 QUORPackageTool::PackageInfo& info) override;
    bool LoadUpgradeWizardByPath(const std::string& userName, const std::string& language,
                                 const std::string& dir, const std::string& qbxPath,
                                 QUORPackageTool::PackageInfo& info) override;
    bool LoadUninstallWizardByPath(const std::string& userName, const std::string& language,
                                   const std::string& dir, QUORPackageTool::PackageInfo& info) override;

private:
    class ConfCache;

    std::unique_ptr<ConfCache> resources_;
    std::unique_ptr<ConfCache> privileges_;
};

} // namespace QUORPackageCore
