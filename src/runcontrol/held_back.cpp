// Brings back packages that were kept from running by something that is no longer in the way.

#include "runcontrol/pkgstartstop.h"

#include "core/notify.h"
#include "quorpkg/context.h"
#include "quorpkg/files.h"
#include "quorpkg/installed.h"
#include "tool/language.h"
#include "tool/package_paths.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/systemd.h>

namespace QUORPackageCore {

using namespace QUORPackageTool;

namespace {

// True when three signs agree: the marker of a failed start, an enabled unit and a unit in the
// failed state. A user's stop disables the unit, so a package that was stopped by choice is not
// brought back.
bool ShouldRunButFailedToStart(const std::string& package)
{
    const std::string unit = GetPackageUnitName(package);
    return IsFileExists(PackagePaths::Installed(package).StartFailedMarker()) &&
           QUORSystemdEnableStatusGet(unit) == kUnitEnabled &&
           QUORSystemdActiveStatusGet(unit) == kUnitFailed;
}

} // namespace

bool PackageStartStopServiceImpl::IsStoppedByDependency(const std::string& package)
{
    // Without the marker the status query could only run the package's script for nothing.
    bool running = false;
    // The order of the tests matters: getResult tells why the status query just before it returned
    // false, so it means something only after that call.
    return IsFileExists(PackagePaths::Installed(package).StoppedByDepLimitMarker()) &&
           !manager_.getServiceStatus(package, running, true) &&
           manager_.getResult() == kErrStoppedByDepLimit;
}

bool PackageStartStopServiceImpl::StartPackagesStoppedByDependency(const std::string& user,
                                                                   const std::string& language,
                                                                   const PackageInfo& info, Context& context)
{
    PackageInstalledService::PackageList order;
    if (!installed_.GetStopOrderByName(info.package, true, language, InfoMask::kDisplayName, order)) {
        context.SetError(kErrGeneral, "failed to get stopped by dependency package list, pkg=[%s]",
                         info.package.c_str());
        context.SetErrorData("cause", OrderFailureCause(info.package));
        return false;
    }
    // A stop order ends dependers before what they depend on; starting needs the opposite. If C
    // needs B and B needs A, the stop order C, B, A becomes A, B, C.
    order.reverse();

    std::vector<std::string> started;
    for (const PackageInfo& depender : order) {
        // The list can hold the package itself, which is already running. The loop keeps the
        // dependency order, hence skipDependencyOrder. A depender that fails to start is left out
        // of the notice and the loop goes on, so the function still returns true.
        if (depender.package != info.package && IsStoppedByDependency(depender.package) &&
            StartStopPackageByName(user, language, depender.package, true, kTypeStart,
                                   {.skipDependencyOrder = true}, context)) {
            started.push_back(depender.displayname);
        }
    }

    if (!started.empty()) {
        NotifyDesktop(kAdministrators, "PkgMgr_StartStoppedByDepLimit",
                      {{"%PKG_NAME%", info.displayname}, {"%STARTED_PKGS%", util::Join(started, ", ")}});
    }
    return true;
}

void PackageStartStopServiceImpl::StartPackagesOnDataShareMount(const std::string& /*event*/,
                                                                const Json::Value& data)
{
    const Json::Value& shareName = util::Member(data, "shareName");
    // An event without a share name in text form is ignored without a log entry.
    if (!shareName.isString()) {
        return;
    }
    const std::string share = shareName.asString();
    std::set<std::string> owners;
    if (!installed_.GetDataShareOwners(share, owners)) {
        PKG_LOG(LOG_ERR, "Failed to get data share owners, share=[%s]", share.c_str());
        return;
    }

    Context context;
    for (const std::string& owner : owners) {
        // kTypeNone marks the start as the system's own, which leaves the unit's enabled state
        // alone. A failure is logged and the next owner still gets its turn.
        if (ShouldRunButFailedToStart(owner) &&
            !StartStopPackageByName({}, kDefaultLanguage, owner, true, kTypeNone, {}, context)) {
            PKG_LOG(LOG_ERR, "Failed to start data share owner package, share=[%s] pkg=[%s]", share.c_str(),
                    owner.c_str());
        }
    }
}

} // namespace QUORPackageCore
