#pragma once

#include "quorpkg/uninstall.h"

namespace QUORPackageCore {

class LockService;
class PackageEventService;
class PackageInstalledService;
class PackageStartStopService;

class PackageUninstallServiceImpl : public PackageUninstallService {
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
    QUORPackageTool::PackageInfo LoadInfo(const std::string& language, const std::string& name);

    PackageEventService& events_;
    LockService& locks_;
    PackageInstalledService& installed_;
    PackageStartStopService& startStop_;
};

} // namespace QUORPackageCore
