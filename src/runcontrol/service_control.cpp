// The older interface's ways to start and stop packages, all in terms of the start and stop service.

#include "quorpkg/package_manager.h"

#include "core/lock_failure.h"
#include "quorpkg/context.h"
#include "quorpkg/files.h"
#include "quorpkg/intents.h"
#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_info.h"
#include "quorpkg/start_stop.h"
#include "tool/language.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/systemd.h>

#include <algorithm>
#include <cstdio>

namespace QUORPackageTool {

using QUORPackageCore::Modules;
using QUORPackageOperation::OperationContext;

namespace {

// The results of pausing and resuming.
constexpr int kDone = 0;
// PackageServicePause returns this when the unit is inactive before any stop is asked for, so a
// caller can tell it from a stop that it caused.
constexpr int kAlreadyStopped = 1;
constexpr int kAlreadyRunning = 2;
// Negative, unlike the other results, so a refused state and a failed start or stop can be told
// from the three harmless outcomes by sign.
constexpr int kFailed = -1;

// Passes on the action and status of an intent found under the package's name, and only while that
// intent is processing. In any other case the context stays as the caller made it.
void CopyRunningIntent(const std::string& name, OperationContext& context)
{
    QUORPackageCore::Intent intent;
    if (Modules::getIntentService().GetByName(name, intent) && IsProcessing(intent)) {
        context.SetData("action", intent.GetData("action"));
        context.SetData("status", intent.GetData("status"));
    }
}

// Null, with the result recorded, when a lock is busy.
std::unique_ptr<QUORPackageCore::LockHandle> LockAll(const std::vector<std::string>& names,
                                                     PackageManager& manager)
{
    auto lock = Modules::getPackageLockService().TryLockByNames(names);
    if (!lock->IsLocked()) {
        // The result is set whether or not a cause is found; the cause only adds detail to it.
        manager.setResult(kErrLockBusy);
        // One that cannot be taken at all says why.
        if (const std::string cause = QUORPackageCore::LockFailureCause(names); !cause.empty()) {
            manager.insertMapParam("cause", cause);
        }
        return nullptr;
    }
    return lock;
}

// As a system trigger, which leaves the unit enabled or disabled as it is.
bool StartStopAlone(const std::string& name, bool start, OperationContext& context)
{
    // The callers loop over lists of names that they have already settled, so the service is told
    // not to work out a dependency order for each package.
    return Modules::getPackageStartStopService().StartStopPackageByName(
        {}, kDefaultLanguage, name, start, kTypeNone, {.skipDependencyOrder = true}, context);
}

// Progress lines on standard output, for the command-line tool.
class ProgressPrinter {
public:
    ProgressPrinter(bool enabled, bool start) : enabled_(enabled), start_(start) {}

    void Line(const std::string& text) const
    {
        if (enabled_) {
            std::puts(text.c_str());
            // Standard output is usually block-buffered when it is a pipe, so without the flush a
            // reading program would get the progress in bursts rather than as each package is
            // handled.
            std::fflush(stdout);
        }
    }

    void Package(const char* status, const std::string& name) const
    {
        // Package("begin", "foo") during a stop prints an object with status "begin", action
        // "stop" and id "foo".
        Json::Value line;
        line["status"] = status;
        line["action"] = start_ ? "start" : "stop";
        line["id"] = name;
        Line(util::ToCompactJson(line));
    }

private:
    bool enabled_;
    bool start_;
};

// Whether the package has a registration of this name that holds none of the comma-separated values.
bool IsRegisteredForOtherValues(const std::string& name, const char* registration, const char* values)
{
    // Without both a registration and values there is nothing to filter by, and false keeps the
    // package from being skipped on that ground.
    if (!registration || !values) {
        return false;
    }
    // A registration "web" is looked up as the file "reg_web" in the quorpkg_conf folder of the
    // package's etc.
    const std::string file = std::string("reg_") + registration;
    const std::vector<std::string> wanted = util::Tokenize(values, ",");
    const std::string etc = PackagePaths::Installed(name).Etc();
    const std::string path = etc + "/quorpkg_conf/" + file;
    // Both names become parts of the path, so each must be a plain name. An empty list of wanted
    // values is turned away too: every registered string would otherwise count as another value.
    if (!util::IsPlainName(name) || !util::IsPlainName(file) || wanted.empty() ||
        !QUORPackageCore::IsFileExists(path)) {
        return false;
    }

    // The package's account writes its etc.
    const auto registered = util::LoadJsonFileWithin(etc, path, kPackageFileLimit);
    // An unreadable file or one that is not an array says nothing reliable about the package, so
    // the answer is false and the package is not skipped for it.
    if (!registered || !registered->isArray()) {
        PKG_LOG(LOG_ERR, "Fail to read jsonfile [%s]", path.c_str());
        return false;
    }
    // With "a" and "b" registered, the values "c,d" give true and "b,c" give false. An entry that
    // is not a string also gives false, while an empty array gives true, as all_of does for an
    // empty range.
    return std::all_of(registered->begin(), registered->end(), [&](const Json::Value& value) {
        return value.isString() && std::ranges::find(wanted, value.asString()) == wanted.end();
    });
}

} // namespace

// The other ways to control a single package in this class end here. A failure leaves its error in
// the manager; the last flag is ignored.
bool PackageManager::serviceControl(PKG_INSTALLATION_TYPE type, const std::string& name, bool start,
                                    const char* language, const char* user, std::vector<std::string>* names,
                                    bool withDependencies, bool)
{
    language = LanguageOrDefault(language);
    user = util::OrEmpty(user);
    OperationContext context;
    CopyRunningIntent(name, context);

    auto& service = Modules::getPackageStartStopService();
    // A null list and an empty one are treated alike: both leave the choice of packages to the
    // service, by the one name.
    const bool ordered = names && !names->empty();
    // Failure is notified only when dependencies are wanted and an explicit list was given, so a
    // plain start or stop by name does not ask for it.
    const QUORPackageCore::PackageStartStopParam param{.skipDependencyOrder = !withDependencies,
                                                       .notifyOnFailure = withDependencies && ordered};
    bool succeeded = false;
    if (ordered) {
        // The list is in stopping order and is walked backwards to start. For a, b, c a stop is
        // given a, b, c and a start c, b, a.
        const auto order = start ? std::vector(names->rbegin(), names->rend()) : *names;
        succeeded =
            service.StartStopPackageByOrderedNames(user, language, name, order, start, type, param, context);
    } else {
        succeeded = service.StartStopPackageByName(user, language, name, start, type, param, context);
    }
    if (!succeeded) {
        // A result of 0 would read as a success.
        if (context.GetErrorCode() <= kErrNone) {
            context.SetErrorCode(kErrGeneral);
        }
        adoptError(context);
    }
    return succeeded;
}

// With no list, this takes the by-name path with dependency ordering on and failure notification
// off. The third argument is ignored.
bool PackageManager::serviceControl(const std::string& name, bool start, const char*)
{
    return serviceControl(start ? kTypeStart : kTypeStop, name, start, nullptr, nullptr, nullptr, true, true);
}

// Works out the order once, before anything is stopped, and uses the same list for both halves;
// serviceControl reverses it for the start.
bool PackageManager::serviceControlRestart(const std::string& name)
{
    std::vector<std::string> names;
    if (!getDependencyOrder(name.c_str(), names, false)) {
        PKG_LOG(LOG_ERR, "Failed to get dependency order, pkg=[%s]", name.c_str());
        return false;
    }
    // The start is tried only after the stop succeeded, so a failed stop returns false with its
    // own error in the manager.
    return serviceControl(kTypeStop, name, false, nullptr, nullptr, &names, true, true) &&
           serviceControl(kTypeStart, name, true, nullptr, nullptr, &names, true, true);
}

int PackageManager::PackageServicePause(const std::string& name)
{
    const UnitState state = QUORSystemdActiveStatusGet(GetPackageUnitName(name));
    if (state == kUnitInactive) {
        return kAlreadyStopped;
    }
    // Whatever is neither inactive nor active, such as a unit on its way up or down, is refused
    // rather than waited for.
    if (state != kUnitActive) {
        PKG_LOG(LOG_ERR, "Failed to pause package [%s], it's status is [%d] ", name.c_str(), state);
        return kFailed;
    }
    // kTypeNone leaves the unit's enablement as it is. PackageServiceResume depends on that, since
    // it refuses a unit that is not enabled.
    return serviceControl(kTypeNone, name, false, nullptr, nullptr, nullptr, true, true) ? kDone : kFailed;
}

int PackageManager::PackageServiceResume(const std::string& name)
{
    const std::string unit = GetPackageUnitName(name);
    // Enablement is checked before the running state, so a package that is disabled but running
    // gives kFailed, not kAlreadyRunning.
    if (QUORSystemdEnableStatusGet(unit) != kUnitEnabled) {
        PKG_LOG(LOG_ERR, "Skip to resume package [%s], it's not enabled", name.c_str());
        return kFailed;
    }
    const UnitState state = QUORSystemdActiveStatusGet(unit);
    if (state == kUnitActive) {
        return kAlreadyRunning;
    }
    if (state != kUnitInactive) {
        PKG_LOG(LOG_ERR, "Failed to resume package [%s], it's status is [%d] ", name.c_str(), state);
        return kFailed;
    }
    return serviceControl(kTypeNone, name, true, nullptr, nullptr, nullptr, true, true) ? kDone : kFailed;
}

bool PackageManager::serviceControlOnOff(std::vector<std::string> names, bool start, bool printProgress)
{
    // The lock is held until the function returns, so it also covers the reload of services after
    // the loop.
    const auto lock = LockAll(names, *this);
    if (!lock) {
        return false;
    }

    const ProgressPrinter progress(printProgress, start);
    OperationContext context;
    bool succeeded = true;
    unsigned int restartMask = 0;
    for (const std::string& name : names) {
        progress.Package("begin", name);
        // A failure does not end the loop: the remaining packages are still handled. The failed
        // one has a "begin" line but no "end" line.
        if (StartStopAlone(name, start, context)) {
            restartMask |= getPackageInfoData().startstop_restart_services;
            progress.Package("end", name);
        } else {
            succeeded = false;
        }
    }

    // Only a start reloads services here. If the reload fails the result is false, even when each
    // package started.
    if (start) {
        progress.Line("Begin:\tReload relative services");
        if (!RestartServices(kTypeStart, restartMask)) {
            return false;
        }
        progress.Line("End:\tReload relative services");
    }
    return succeeded;
}

bool PackageManager::serviceControlByService(const std::set<std::string>& services, bool start,
                                             bool printProgress)
{
    std::vector<PackageInfo> packages;
    getDepServicePkgs(services, packages);
    // Sized beforehand because transform writes into existing elements and does not append.
    std::vector<std::string> names(packages.size());
    std::ranges::transform(packages, names.begin(), &PackageInfo::package);
    const auto lock = LockAll(names, *this);
    if (!lock) {
        return false;
    }

    const ProgressPrinter progress(printProgress, start);
    OperationContext context;
    bool succeeded = true;
    unsigned int restartMask = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (StartStopAlone(names[i], start, context)) {
            // The second of three packages, foo, gives "Start foo successfully (2/3)". The count
            // is the place in the list, so a failed package leaves a gap in it.
            progress.Line(util::Format("%s %s successfully (%zu/%zu)", start ? "Start" : "Stop",
                                       names[i].c_str(), i + 1, names.size()));
            restartMask |= getPackageInfoData().startstop_restart_services;
        } else {
            PKG_LOG(LOG_ERR, "Failed to %s %s\n", start ? "start" : "stop", names[i].c_str());
            succeeded = false;
        }
    }
    // RestartServices stands first so that it runs even after a package failed; with the operands
    // swapped, a single failure would skip it.
    return RestartServices(start ? kTypeStart : kTypeStop, restartMask) && succeeded;
}

bool PackageManager::serviceControlByService(const std::vector<unsigned int>&, bool, bool)
{
    return false;
}

bool PackageManager::serviceControlOnOffALL(bool start, bool printProgress, const char* registration,
                                            const char* values)
{
    PKG_LOG(LOG_ERR, "onoffall is deprecated, please contact app depot");
    std::vector<std::string> names;
    if (!getDependencyOrder(names)) {
        // Without a dependency order, all enumerated packages are handled in the order in which
        // they are listed.
        names = enumPackages(nullptr, InfoMask::kAll);
    }
    if (start) {
        // As in serviceControl, the dependency order is the stopping order, so a start needs it
        // reversed. This must come before the infos are fetched, as getSkipList pairs names and
        // infos by index.
        std::ranges::reverse(names);
    }

    const ProgressPrinter progress(printProgress, start);
    progress.Line(util::Format("Total:\t%zu packages", names.size()));

    std::vector<PackageInfo> infos;
    getPackageInfo(names, infos, nullptr, InfoMask::kAll);
    std::vector<bool> skip;
    getSkipList(names, infos, skip, registration, values);

    std::vector<std::string> work;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (skip[i]) {
            progress.Package("skip", names[i]);
        } else {
            work.push_back(names[i]);
        }
    }
    // Skipped packages are left out of this list, so they are neither locked nor touched.
    return serviceControlOnOff(work, start, printProgress);
}

// Marks a package to skip on either of two grounds: its registration and those of its whole
// ancestry hold only other values, or it can be controlled and its unit is not enabled.
void PackageManager::getSkipList(std::vector<std::string>& names, const std::vector<PackageInfo>& infos,
                                 std::vector<bool>& skip, const char* registration, const char* values)
{
    const auto unconcerned = [&](const std::string& name) {
        return IsRegisteredForOtherValues(name, registration, values);
    };
    const auto unconcernedWithDependencies = [&](const std::string& name) {
        if (!unconcerned(name)) {
            return false;
        }
        // The lookup takes a list that it may change, so each name gets a fresh copy and infos
        // stays intact for the next.
        std::vector<PackageInfo> candidates = infos;
        std::vector<std::string> ancestry;
        // One name in the ancestry that is concerned keeps the package in the work, and so does an
        // ancestry that cannot be worked out.
        return getAncestryDependencyOrder(name.c_str(), candidates, ancestry) &&
               std::ranges::all_of(ancestry, unconcerned);
    };

    skip.assign(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A name without an info counts as controllable: with three names and two infos, the third
        // is judged by its unit's enablement alone.
        const bool controllable = i >= infos.size() || infos[i].startable;
        skip[i] = unconcernedWithDependencies(names[i]) ||
                  (controllable && QUORSystemdEnableStatusGet(GetPackageUnitName(names[i])) != kUnitEnabled);
    }
}

} // namespace QUORPackageTool
