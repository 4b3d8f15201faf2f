#include "lifecycle/pkginstall.h"

#include "core/lock_failure.h"
#include "lifecycle/install_notification.h"
#include "lifecycle/lifecycle_support.h"
#include "lifecycle/package_tree.h"
#include "privilege/privilege_support.h"
#include "quorpkg/locks.h"
#include "quorpkg/tracer.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/scope_exit.h"

#include <quor/process_runner.h>

#include <optional>

namespace QUORPackageCore {

using namespace QUORPackageTool;

namespace {

// What installing an archive amounts to.
struct Operation {
    const char* action;
    const char* status;
    PKG_INSTALLATION_TYPE type;
    EventLogMessages messages;
    decltype(&InstallPackage) run;
};

constexpr Operation kInstall{"install", "installing", kTypeInstall, kInstallMessages, InstallPackage};
constexpr Operation kUpgrade{"upgrade", "upgrading", kTypeUpgrade, kUpgradeMessages, UpgradePackage};
constexpr Operation kRepair{"repair", "repairing", kTypeUpgrade, kRepairMessages, UpgradePackage};

const Operation& OperationFor(const PackageVerifyResult& verdict)
{
    if ((verdict.kind & PackageVerifyResult::kRepair) != 0) {
        return kRepair;
    }
    return (verdict.kind & PackageVerifyResult::kUpgrade) != 0 ? kUpgrade : kInstall;
}

// The account that an install made stays with the package once it is in place, for good; an install that
// left nothing of it takes the account away, and the removal of what it left does so later.
void SettleMadeAccounts(const std::string& name, bool installed)
{
    if (installed) {
        Privilege::KeepMadeAccounts(name);
    } else if (!util::IsPresent(PackagePaths::Installed(name).Dir())) {
        Privilege::UndoMadeAccounts(name);
    }
}

} // namespace

PackageInstallServiceImpl::PackageInstallServiceImpl(PackageEventService& events, LockService& locks,
                                                     ConfigurationService& configuration,
                                                     PackageInstalledService& installed,
                                                     PackageStartStopService& startStop,
                                                     PackageUninstallService& uninstall,
                                                     PackageQbxService& qbx, PackageInfoService& info)
    : events_(events), locks_(locks), configuration_(configuration), installed_(installed),
      startStop_(startStop), uninstall_(uninstall), qbx_(qbx), info_(info)
{
}

PackageInstallServiceImpl::~PackageInstallServiceImpl() = default;

bool PackageInstallServiceImpl::Install(const std::string& user, const std::string& language,
                                        const std::string& archive, const PackageInstallParam& param,
                                        Context& context)
{
    SetContextAction(context, "install");
    SetContextStage(context, "prepare_install");
    context.SetData("username", user);
    context.SetData("language", language);
    context.SetData("qbx", archive);
    context.SetData("installing", true);

    PackageExtractResult package;
    PackageVerifyResult verdict;
    bool succeeded = false;
    // Declared before the lock, so that it runs without it.
    const util::ScopeExit reportAndCleanUp([&] {
        const util::TempDir extracted(package.extractDir);
        if (!succeeded && param.notifyOnFailure) {
            gTracer->Probe("pkg.install.send_notification");
            NotifyInstallFailure(user, verdict.kind, context);
        }
        if (!package.archiveInfo.displayname.empty()) {
            WriteEventLog(OperationFor(verdict).messages, succeeded, package.archiveInfo.displayname);
        }
    });

    const PackageExtractParam extraction{param};
    if (!ExtractAndCheck(language, archive, extraction, package, verdict, context)) {
        SetContextStage(context, "install_failed");
        PKG_LOG(LOG_ERR, "Failed to extract and verify package, qbx=[%s] result=[%s]", archive.c_str(),
                util::ToCompactJson(context.GetData()).c_str());
        return false;
    }

    const std::string& name = package.archiveInfo.package;
    // What another process did before the lock is as busy as what it does while it holds the lock.
    const auto lock = locks_.TryLockByName(name);
    if (!lock->IsLocked() || !StillHolds(language, package, verdict)) {
        // A lock that cannot be taken at all is no busy one: the refusal says why, as a removal's does.
        const std::string cause = lock->IsLocked() ? std::string() : LockFailureCause({name});
        SetContextStage(context, "install_failed");
        context.SetError(kErrLockBusy, "failed to lock package, pkg=[%s]%s%s", name.c_str(),
                         cause.empty() ? "" : ", ", cause.c_str());
        if (!cause.empty()) {
            context.SetErrorData("cause", cause);
        } else if (!lock->IsLocked()) {
            context.SetErrorData("cause", LockHolderCause({name}));
        } else {
            context.SetErrorData("cause",
                                 "Another operation changed the package while its archive was checked: "
                                 "try again.");
        }
        return false;
    }
    // Another install of the package may have been killed since the check.
    if (std::string cause; !UndoUnfinishedInstall(name, cause)) {
        SetContextStage(context, "install_failed");
        context.SetError(kErrInstallFailed, "failed to undo what a killed install left, pkg=[%s]",
                         name.c_str());
        context.SetErrorData("cause", cause);
        return false;
    }
    // And those of other packages, which nobody may touch again.
    UndoUnfinishedInstalls();
    // Asked for now, the scope that the package's scripts share is there when the first of them runs.
    std::optional<QUORUtils::SharedScope> scripts;
    if (const auto slice = ScriptSliceName(name); slice && extraction.unpackPayload) {
        scripts.emplace(*slice);
    }
    // Only an archive that is going to be installed gets its account.
    const util::ScopeExit settleAccounts([&] { SettleMadeAccounts(name, succeeded); });
    if (!PrepareTree(extraction, package, context)) {
        SetContextStage(context, "install_failed");
        PKG_LOG(LOG_ERR, "Failed to prepare package files, pkg=[%s]", name.c_str());
        return false;
    }

    gTracer->Probe("pkg.install.prepare_install");
    const Operation& operation = OperationFor(verdict);
    SetContextAction(context, operation.action);
    context.SetData("status", operation.status);
    const InstallScriptContext request{
        user, language, operation.type, package.extractDir, verdict.targetVolume, archive, param};
    const InstallServices services{events_, installed_, startStop_, uninstall_, info_};
    succeeded = operation.run(services, request, package, context);
    if (!succeeded) {
        if (&operation == &kRepair && context.GetErrorCode() == kErrUpgradeFailed) {
            context.SetErrorCode(kErrRepairFailed);
        }
        PKG_LOG(LOG_ERR, "Failed to install package, pkg=[%s] result=[%s]", name.c_str(),
                util::ToCompactJson(context.GetData()).c_str());
    }
    return succeeded;
}

} // namespace QUORPackageCore
