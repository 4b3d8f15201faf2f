#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/export.h"
#include "quorpkg/package_info.h"

#include <memory>
#include <string>

namespace QUORPackageCore {

class PackageEventService;

/// Reads the metadata files of a package. `dir` is an installed package's tree or an unpacked archive.
class QUORPKG_API PackageInfoService {
public:
    virtual ~PackageInfoService();

    /// The JSON of conf/resource, null when there is no such file; false when it is not JSON.
    /// The last few are cached by `dir` until a package is unregistered.
    virtual bool LoadResourceByPath(const std::string& dir, Json::Value& resource) = 0;
    /// The same for conf/privilege.
    virtual bool LoadPrivilegeByPath(const std::string& dir, Json::Value& privilege) = 0;

    /// The INFO of an installed package.
    virtual bool LoadInfoByName(const std::string& language, const std::string& name,
                                PKG_INFO_ADDITIONAL mask, QUORPackageTool::PackageInfo& info) = 0;

    /// Loads the package's wizard into `info.wizard`, from its JSON file or by running its script.
    /// True also when the package has none.
    virtual bool LoadInstallWizardByPath(const std::string& userName, const std::string& language,
                                         const std::string& dir, const std::string& qbxPath,
                                         QUORPackageTool::PackageInfo& info) = 0;
    virtual bool LoadUpgradeWizardByPath(const std::string& userName, const std::string& language,
                                         const std::string& dir, const std::string& qbxPath,
                                         QUORPackageTool::PackageInfo& info) = 0;
    virtual bool LoadUninstallWizardByPath(const std::string& userName, const std::string& language,
                                           const std::string& dir, QUORPackageTool::PackageInfo& info) = 0;
};

/// Serves the resource and privilege files from small in-memory caches that every unregistered package
/// empties.
class QUORPKG_API PackageInfoServiceImpl : public PackageInfoService {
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
    /// Runs or reads the wizard `uiFileName` of the unpacked package in `dir`.
    bool LoadWizardByPath(const std::string& userName, const std::string& language, const std::string& dir,
                          const std::string& uiFileName, const std::string& qbxPath,
                          QUORPackageTool::PKG_INSTALLATION_TYPE type, QUORPackageTool::PackageInfo& info);

private:
    class ConfCache;

    std::unique_ptr<ConfCache> resources_;
    std::unique_ptr<ConfCache> privileges_;
};

} // namespace QUORPackageCore
