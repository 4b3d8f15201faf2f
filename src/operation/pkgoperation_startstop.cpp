/*
 * Starts or stops a set of packages one by one in dependency order and gathers a result for each.
 * StartPackages and StopPackages differ only in the flag they give StartStopPackages, which clears
 * what killed operations left, sorts the names and has MayStartOrStop check each before the
 * service is called. A refusal goes into that package's own context, so the rest of the batch
 * still runs. Only a failed sort ends the batch early, with the error on the batch itself.
 */
#include "quorpkg/operation.h"

#include "core/tracing.h"
#include "core/upgrade_record.h"
#include "lifecycle/extracted_archive.h"
#include "lifecycle/package_tree.h"
#include "metadata/info_refusal.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_info.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/privilege.h"
#include "quorpkg/start_stop.h"
#include "tool/package_paths.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <algorithm>
#include <optional>

namespace QUORPackageOperation {
namespace {

using namespace QUORPackageCore;
using namespace QUORPackageTool;

// Shared by the refusals of a bad name and of an unreadable package; the cause in the error data
// tells them apart.
constexpr char kNoPackageInfo[] = "cannot get package info";

// A start needs dependencies up first, a stop needs dependers down first, so one order serves both
// and is reversed for a start. If b depends on a, a stop runs b, a and a start runs a, b. Null
// means that the order could not be read, while an empty vector means that none of the names is in
// it.
std::optional<std::vector<std::string>> OrderPackages(const std::set<std::string>& packages, bool start)
{
    // A lone name has nothing to be sorted against, so the registry is not asked, and the name is
    // passed on even if it is not installed. An empty set goes on to the sort.
    if (packages.size() == 1) {
        return std::vector<std::string>{*packages.begin()};
    }
    std::vector<std::string> order;
    if (!PackageManager().getDependencyOrder(order)) {
        PKG_LOG(LOG_ERR, "Failed to get dependency order of installed packages");
        return std::nullopt;
    }
    // Names that were asked for but are not in the manager's order drop out here without an error.
    std::erase_if(order, [&](const std::string& name) { return !packages.contains(name); });
    if (start) {
        std::reverse(order.begin(), order.end());
    }
    return order;
}

std::string NoNameCause(const std::string& name)
{
    return util::Format("pkg=[%s] is no name that a package can have: name an installed package.",
                        name.c_str());
}

// Goes by install_dep_packages, so info has to be that of the package to start, already read. On a
// refusal both lists are handed to the caller, whichever of them caused it.
bool AreDependenciesStarted(PackageManager& manager, const PackageInfo& info, OperationContext& context)
{
    Json::Value missing;
    std::string notStarted;
    if (!manager.arePackagesInstallAndStart(info.install_dep_packages, missing, notStarted, nullptr)) {
        context.SetErrorData("uninstall_packages", missing);
        context.SetErrorData("unstart_packages", notStarted);
        context.SetError(kErrDependenciesNotStarted, "dependent packages not started");
        return false;
    }
    return true;
}

// The counterpart for a stop: the package's name is enough, so no info has to be read first.
bool AreDependersStopped(PackageManager& manager, const std::string& name, const std::string& language,
                         OperationContext& context)
{
    std::string running;
    if (!manager.areDependentPackageStop(name, language.c_str(), running)) {
        context.SetErrorData("packages", running);
        context.SetError(kErrDependersNotStopped, "dependent packages not stopped");
        return false;
    }
    return true;
}

// An upgrade that died after it began to take the old version apart left neither version whole, and one that
// died after the old version's preupgrade may have moved its data into the folder that postupgrade reads:
// only the archive can finish either. A start or stop would run what is left, or the old version without its
// data, so it is refused, and what the upgrade left stays for its repeat.
bool IsUpgradeUnfinished(const std::string& name, OperationContext& context)
{
    // A record that does not count as left over is treated like none, and the package is not held
    // up by it.
    const std::optional<UpgradeRecord> record =
        IsLeftUpgradeRecord(name) ? FindUpgradeRecord(name) : std::nullopt;
    if (!record) {
        return false;
    }
    const PackagePaths tree = PackagePaths::Installed(name);
    // With no folder given, the path follows from where the installed package's target link leads.
    // It can come back empty, hence the test below.
    const std::string carried = Privilege::GetTmpFolderPath(name, nullptr);
    std::string standing;
    // Either sign is enough. With the info file gone, its path is reported even if the marker
    // stands too; the marker is named only while the info file is there.
    if (!util::IsPresent(tree.Info()) || util::IsPresent(tree.InstallingMarker())) {
        // The mark of a tree under change, or the registry that the removal of the old version took.
        standing = util::IsPresent(tree.Info()) ? tree.InstallingMarker() : tree.Info();
    } else if (PackageInfo info;
               !carried.empty() && util::IsPresent(carried) &&
               PackageManager::getInstallPackageInfo(name, info, nullptr, InfoMask::kNone) &&
               info.version == record->from) {
        // The version that the upgrade started from is still installed and the folder exists, so
        // its data may lie there. With a record from 1.0, an installed 1.0 is refused here, while
        // an installed 1.1 takes the branch below and may run.
        standing = carried;
    } else {
        return false;
    }
    context.SetError(kErrBroken, "the upgrade of the package was interrupted, pkg=[%s]", name.c_str());
    context.SetErrorData("cause", util::Format("path=[%s] The upgrade of %s from version %s ended before the "
                                               "new version was whole: install the new version again to "
                                               "finish it.",
                                               standing.c_str(), name.c_str(),
                                               record->from.empty() ? "unknown" : record->from.c_str()));
    return true;
}

// Each false comes with an error in the context. The name is checked first because the later steps
// build paths from it, and the upgrade check comes before the manager is set up.
bool MayStartOrStop(bool start, const std::string& name, const std::string& language,
                    OperationContext& context)
{
    if (NamesNoPackage(name)) {
        context.SetError(kErrGeneral, kNoPackageInfo);
        context.SetErrorData("cause", NoNameCause(name));
        return false;
    }
    if (IsUpgradeUnfinished(name, context)) {
        return false;
    }
    PackageManager manager;
    if (!manager.init()) {
        context.SetError(kErrGeneral, "cannot init package manager");
        context.SetErrorData("cause", "The system's architecture, or the folders of the packages' registry "
                                      "and scripts, could not be had: the system log tells which.");
        return false;
    }
    // A stop is decided by its dependers alone and does not fail over an info that cannot be read.
    if (!start) {
        return AreDependersStopped(manager, name, language, context);
    }
    // A package that is not installed cannot be started; its stop is done already.
    PackageInfo info;
    if (!manager.getPackageInfo(name, info, language.c_str(), InfoMask::kAll)) {
        context.SetError(kErrGeneral, kNoPackageInfo);
        // Gives the reason that the read above left, if there is one, and general words otherwise.
        context.SetErrorData("cause",
                             util::Format("path=[%s] %s: install the package, or its archive again to "
                                          "repair it.",
                                          PackagePaths::Installed(name).Info().c_str(),
                                          LastInfoRefusal().empty() ? "is missing or cannot be read"
                                                                    : LastInfoRefusal().c_str()));
        return false;
    }
    return AreDependenciesStarted(manager, info, context);
}

std::unique_ptr<OperationBatchContext> StartStopPackages(bool start, const std::set<std::string>& packages,
                                                         const std::string& trigger,
                                                         const std::string& language,
                                                         const std::string& userName)
{
    // What killed installs left is undone by the next operation of any kind: after a boot, nobody may install
    // or remove those packages again. A killed upgrade left its archive's extraction too.
    QUORPackageCore::UndoUnfinishedInstalls();
    QUORPackageCore::SweepLeftExtractions();
    auto batch = std::make_unique<OperationBatchContext>();
    // Sorted only after the cleanup, since undoing an install can change which packages count as
    // installed.
    const auto order = OrderPackages(packages, start);
    if (!order) {
        batch->SetError(kErrGeneral, "cannot sort packages according to dependency");
        batch->SetErrorData("cause",
                            util::Format("path=[%s] The dependencies of the installed packages could "
                                         "not be read from their registry: the system log tells why; "
                                         "once it can be read, try again.",
                                         kPackagesDir));
        // No package of the batch has been started or stopped at this point.
        return batch;
    }

    const PKG_INSTALLATION_TYPE ownType = start ? kTypeStart : kTypeStop;
    // An "install" trigger wins over the direction: a stop with it is passed as kTypeInstall, a
    // stop with another trigger as kTypeStop.
    const PKG_INSTALLATION_TYPE type = trigger == "install" ? kTypeInstall : ownType;
    for (const std::string& name : *order) {
        OperationContext context;
        context.SetData("package", name);
        SetContextAction(context, start ? "start" : "stop");
        QUORPackageCore::BeginTrace();
        // Checked right before each package's own turn, not for the whole batch ahead: a package
        // whose dependency is started earlier in this loop would otherwise be refused. A refused
        // package does not reach the service, nor the log line below.
        if (MayStartOrStop(start, name, language, context) &&
            !Modules::getPackageStartStopService().StartStopPackageByName(
                userName, language, name, start, type, PackageStartStopParam(), context)) {
            PKG_LOG(LOG_ERR, "Failed to do service control, pkg=[%s] start=[%d]", name.c_str(),
                    start ? 1 : 0);
        }
        // Appended on success and failure alike, so the caller finds an entry for each name in the
        // order.
        batch->AppendContext(context);
    }
    // The order holds only installed packages. One that is not is left out, but a name that no package can
    // have is the caller's mistake.
    for (const std::string& name : packages) {
        // The count keeps a name from being reported twice. A bad name asked for alone skipped the
        // filter in OrderPackages and was refused in the loop above; one among several was
        // filtered out and is reported here.
        if (NamesNoPackage(name) && std::ranges::count(*order, name) == 0) {
            OperationContext context;
            context.SetData("package", name);
            SetContextAction(context, start ? "start" : "stop");
            context.SetError(kErrGeneral, kNoPackageInfo);
            context.SetErrorData("cause", NoNameCause(name));
            batch->AppendContext(context);
        }
    }
    return batch;
}

} // namespace

std::unique_ptr<OperationBatchContext> StartPackages(const std::set<std::string>& packages,
                                                     const std::string& trigger, const std::string& language,
                                                     const std::string& userName)
{
    return StartStopPackages(true, packages, trigger, language, userName);
}

std::unique_ptr<OperationBatchContext> StopPackages(const std::set<std::string>& packages,
                                                    const std::string& trigger, const std::string& language,
                                                    const std::string& userName)
{
    return StartStopPackages(false, packages, trigger, language, userName);
}

} // namespace QUORPackageOperation
