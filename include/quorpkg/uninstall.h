#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/export.h"
#include "quorpkg/package_info.h"
#include "quorpkg/package_manager.h"

#include <json/value.h>

#include <string>

namespace QUORPackageOperation {
class OperationContext;
}

namespace QUORPackageCore {

class LockService;
class PackageEventService;
class PackageInstalledService;
class PackageStartStopService;

struct PackageUninstallParam {
    /// Extra environment of the uninstall scripts, and the variables of the package's resource request.
    Json::Value data;
    /// Remove the package although others depend on it. Ignored while the system boots after an upgrade.
    bool skipDependerCheck = false;
};

/// Takes packages off the system. The folders behind a package's var, home and etc links are kept.
class QUORPKG_API PackageUninstallService {
public:
    virtual ~PackageUninstallService();

    /// Stops and removes a package, also one whose INFO is broken. `type` is "uninstall", or "upgrade" when
    /// a new version follows; the context then stays open. After a success the context may still hold the
    /// error of a resource (299) or a system service (271).
    virtual bool UninstallPackage(const std::string& user, const std::string& language,
                                  const std::string& name, QUORPackageTool::PKG_INSTALLATION_TYPE type,
                                  const PackageUninstallParam& param,
                                  QUORPackageOperation::OperationContext& context) = 0;

    /// Removes every installed package that matches a constraint, in name order. A failure makes the result
    /// false but does not stop the others.
    virtual bool UninstallMatchedPackages(const std::string& user, const std::string& language,
                                          const QUORPackageTool::DepPkgVector& constraints,
                                          QUORPackageTool::PKG_INSTALLATION_TYPE type,
                                          const PackageUninstallParam& param,
                                          QUORPackageOperation::OperationContext& context) = 0;
};

class QUORPKG_API PackageUninstallServiceImpl : public PackageUninstallService {
public:
    PackageUninstallServiceImpl(PackageEventService& events, LockService& locks,
                                PackageInstalledService& installed, PackageStartStopService& startStop);
    ~PackageUninstallServiceImpl() override;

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
