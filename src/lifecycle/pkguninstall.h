#pragma once

#include "quorpkg/package_manager.h"
#include "quorpkg/uninstall.h"

namespace QUORPackageCore {

class LockService;
class PackageEventService;
class PackageInstalledService;
class PackageStartStopService;

/// Exported with this layout, because host programs build it where they build the locator's services.
class QUORPKG_API PackageUninstallServiceImpl : public PackageUninstallService {
public:
    PackageUninstallServiceImpl(PackageEventService& events, LockService& locks,
                                PackageInstalledService& installed, PackageStartStopService& startStop);

    bool UninstallPackage(const std::string& user, const std::string& language, const std::string& name,
                          QUORPackageTool::PKG_INSTALLATION_TYPE type, const PackageUninstallParam& param,
                          QUORPackageOperation::OperationContext& context) override;
    bool UninstallMatchedPackages(const std::string& user, const std::string& language,
                                  const QUORPackageTool::DepPkgVector& constraints,
                                  QUORPackageTool::PKG_INSTALLATION_TYPE type,
                                  const PackageUninstallParam& param,
                                  QUORPackageOperation::OperationContext& context) override;

private:
    QUORPKG_LOCAL QUORPackageTool::PackageInfo LoadInfo(const std::string& language, const std::string& name);

    PackageEventService& events_;
    LockService& locks_;
    PackageInstalledService& installed_;
    PackageStartStopService& startStop_;
    /// Part of the layout only: a manager keeps the first "services" that it is given, so each restart
    /// takes a fresh one.
    [[maybe_unused]] QUORPackageTool::PackageManager manager_;
};

} // namespace QUORPackageCore
