#pragma once

#include "quorpkg/context.h"
#include "quorpkg/errcode.h"
#include "quorpkg/install.h"
#include "resource/resource_support.h"
#include "runcontrol/unit_job.h"

#include <quor/pkg_utils.h>

#include <string>

namespace QUORPackageCore {

class PackageEventService;
class PackageInfoService;
class PackageInstalledService;
class PackageStartStopService;
class PackageUninstallService;

/// The services through which an install acts.
struct InstallServices {
    PackageEventService& events;
    PackageInstalledService& installed;
    PackageStartStopService& startStop;
    PackageUninstallService& uninstall;
    PackageInfoService& info;
};

/// Who asked for what, and where the verified archive lies. Every script of the operation is told.
struct InstallScriptContext {
    const std::string& user;
    const std::string& language;
    QUORPackageTool::PKG_INSTALLATION_TYPE type;
    const std::string& extractDir;
    const std::string& volume;
    const std::string& archive;
    const PackageInstallParam& param;
};

/// Both run under the package's lock, end the context and undo nothing after a failure.
bool InstallPackage(const InstallServices& services, const InstallScriptContext& request,
                    PackageExtractResult& package, QUORPackageOperation::OperationContext& context);
/// Also serves a repair.
bool UpgradePackage(const InstallServices& services, const InstallScriptContext& request,
                    PackageExtractResult& package, QUORPackageOperation::OperationContext& context);

/// The state of one fresh install or upgrade, and the phases that the two have in common. A phase that gives
/// false has recorded its error.
class InstallRun {
public:
    InstallRun(const InstallServices& services, const InstallScriptContext& request,
               PackageExtractResult& package, QUORPackageOperation::OperationContext& context);

protected:
    /// The installed packages that the new one would break and replace.
    struct AffectedPackages {
        std::vector<std::string> broken;
        std::vector<std::string> replaced;

        bool Any() const { return !broken.empty() || !replaced.empty(); }
    };

    bool LoadWizardDefaults();
    /// Refuses an archive that the maker did not sign when it would break or replace a package that may be
    /// the maker's, before anything is stopped.
    bool SparesMakersPackages();
    /// Refuses an INFO that names an application that is not the package's own, before anything acts on it.
    bool TakeApplications();
    /// Lets go of the applications that the outcome leaves to no installed version of the package.
    void SettleApplications(bool done);
    AffectedPackages FindAffectedPackages() const;
    void RecordAffectedPackages(const AffectedPackages& affected);
    bool StopRelatedPackages();
    bool PreReplace();
    bool PreInstall();
    bool LayOutTree();
    bool AcquireInstalledResources();
    bool PostInstall();
    bool Complete();

    /// Runs one of the new version's scripts; an absent one succeeds.
    bool RunScript(const std::string& script);
    /// Records the outcome of a start that did not succeed.
    void RecordFailedStart();
    void RestartServices(std::uint32_t mask);

    const InstallServices& services_;
    const InstallScriptContext& request_;
    QUORPackageTool::PackageInfo& newInfo_;
    const QUORPackageTool::PackageInfo& oldInfo_;
    const bool signedByMaker_;
    QUORPackageOperation::OperationContext& context_;

private:
    bool IsUpgrade() const { return request_.type == QUORPackageTool::kTypeUpgrade; }
    QUORPackageTool::PKG_ERRCODE FailureCode() const;
    bool IsFreeOfError() const;
    bool StopMatched(QUORPackageTool::DepPkgVector constraints, QUORPackageTool::PKG_INSTALLATION_TYPE type,
                     const char* what);
    bool UninstallReplacedPackages();
    void HandOnOthersCause(const QUORPackageTool::DepPkgVector& constraints);
    std::string WizardFailure() const;
    bool AcquireResources(QUOR::PkgUtils::TIMING timing, const std::string& dir);
    bool RunInstallScript(const std::string& script, std::string& cause);

    /// What is done to other packages is recorded apart; only its error text and cause reach the caller.
    QUORPackageOperation::OperationContext othersContext_;
    QUOR::PkgUtils::WorkerResp workerResp_;
    bool installedResourcesAcquired_ = false;
    /// The packages' units before the operation, to tell whether systemd must reload afterwards.
    const QUORPackageTool::Service::UnitFolderState unitsBefore_;
    const QUORPackageTool::Service::ConnectionAhead workersConnection_;
    /// The workers' children exit while the install goes on.
    const QUORPackageTool::Resource::LaterReaping reaping_;
};

} // namespace QUORPackageCore
