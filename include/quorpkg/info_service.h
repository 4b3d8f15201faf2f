#pragma once

#include "quorpkg/export.h"
#include "quorpkg/package_info.h"

#include <string>

namespace QUORPackageCore {

/// Reads the metadata files of a package. `dir` is an installed package's tree or an unpacked archive.
class QUORPKG_API PackageInfoService {
public:
    virtual ~PackageInfoService() = default;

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

} // namespace QUORPackageCore
