/*
 * Connects the package event bus to the work that each event calls for: dropping caches and
 * leftover files, tracking intents, telling web clients, keeping the operation queue, restoring
 * locale links, tracing and relaying progress. InitEventListeners registers the functions, and
 * their order matters where several of them listen to the same event. Operation events come at the
 * start and at the end, and many listeners tell the two apart by the finished member. The helpers
 * at the top settle what a missing member counts as.
 */
#include "quorpkg/modules.h"

#include "quorpkg/auto_upgrade.h"
#include "quorpkg/events.h"
#include "quorpkg/icons.h"
#include "quorpkg/installed.h"
#include "quorpkg/intents.h"
#include "quorpkg/locks.h"
#include "quorpkg/progress.h"
#include "quorpkg/queue.h"
#include "quorpkg/server_list.h"
#include "quorpkg/tracer.h"
#include "tool/language.h"
#include "tool/package_paths.h"
#include "tool/pkgtool.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <quor/api_socket.h>
#include <quor/file.h>
#include <quor/fileop.h>

#include <chrono>
#include <optional>
#include <unistd.h>

// Host programs emit events too, so no listener relies on a member of the data being there or on its type.

namespace QUORPackageCore {
namespace {

// The default here is the opposite of the one in HasJustBegun, so an event without the member
// counts neither as finished nor as just begun, and listeners guarded by either helper leave it
// alone.
bool HasFinished(const Json::Value& data)
{
    return util::BoolMember(data, "finished", false);
}

bool HasJustBegun(const Json::Value& data)
{
    return !util::BoolMember(data, "finished", true);
}

std::string TextOrUnknown(const Json::Value& data, const char* key)
{
    return util::ConvertMember(data, key, util::AsString, "unknown");
}

// The member, when it may become part of a path.
std::optional<std::string> PlainName(const Json::Value& data, const char* key)
{
    std::string name = util::StringMember(data, key);
    return util::IsPlainName(name) ? std::optional(std::move(name)) : std::nullopt;
}

std::string Language(const Json::Value& data)
{
    // The fallback means that a finished event without a usable language still evicts a list, the
    // one for the default language.
    return PlainName(data, "language").value_or(QUORPackageTool::kDefaultLanguage);
}

void SetAutoUpgradeDefaults(const Json::Value& /*data*/)
{
    QUORPackageTool::TrySetDefaultAutoUpdataSettings();
}

// The service registers its own handler for a mounted share as it is built, in time for this very event.
void CreateStartStopService()
{
    // The returned service is not needed here; asking for it is what gets it built.
    Modules::getPackageStartStopService();
}

void EvictInstalledList(const Json::Value& data)
{
    if (HasFinished(data)) {
        InstalledListServiceImpl::EvictListCache(Language(data));
    }
}

void EvictStoreList(const Json::Value& data)
{
    if (HasFinished(data)) {
        ServerListServiceImpl::EvictListCache(Language(data));
    }
}

void RemoveScriptMessage(const Json::Value& data)
{
    if (const auto package = PlainName(data, "package")) {
        // The finished member is not looked at, so start and end events both remove the message.
        // If there is no such file, unlink fails and the result is ignored.
        unlink(QUORPackageTool::ScriptMessagePath(*package).c_str());
    }
}

// Read while the intent says that the package installs, and so no longer once it has been finished.
void RemoveProgressFile(const Json::Value& data)
{
    if (const auto package = PlainName(data, "package"); package && HasFinished(data)) {
        QUORPackageTool::RemoveProgressFile(*package);
    }
}

void TrackIntent(const Json::Value& data)
{
    // A missing member counts as finished here, unlike in HasFinished, so such an event can update
    // or remove an intent but never start one.
    if (util::ConvertMember(data, "finished", util::AsBool, true)) {
        Modules::getIntentService().FinishByEventData(data);
    } else {
        Modules::getIntentService().StartByEventData(data);
    }
}

void BroadcastStatus(const Json::Value& data)
{
    using namespace std::chrono;
    // A copy is changed, so the listeners that run later still get the event's data without these
    // additions.
    Json::Value status = util::IfObject(data);
    status["timestamp"] =
        Json::Int64{duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()};
    if (util::FlagMember(data, "finished")) {
        // Replaces whatever the event carried under this key with an empty object once the
        // operation has ended.
        status["available_operation"] = Json::objectValue;
    }
    QUOR::APISocket::Emit("package_status_changed", status);
}

void DequeueBegunOperation(const Json::Value& data)
{
    // The start is tested first, so an end event never touches the queue. A missing package or
    // action is passed on as "unknown".
    if (HasJustBegun(data) && !Modules::getPackageOperationQueueService().Dequeue(
                                  TextOrUnknown(data, "package"), TextOrUnknown(data, "action"))) {
        PKG_LOG(LOG_ERR, "Failed to dequeue operation, msg=[%m]");
    }
}

void RestoreLocaleLink(const std::string& folder, const std::string& name)
{
    const std::string link = folder + '/' + name;
    // For the folder /usr/bin and the name locale, /usr/bin/locale is made to point to
    // /usr/quor/locale/locale. A path that already exists is left as it is.
    if (!QLIBCFileExist(link) && symlink(("/usr/quor/locale/" + name).c_str(), link.c_str()) != 0) {
        PKG_LOG(LOG_ERR, "Failed to rebuild link for %s file", name.c_str());
    }
}

// A package that brings its own locale tools may take the system's links with it when it goes.
void RestoreLocaleLinks(const Json::Value& data)
{
    constexpr char kArchiveFolder[] = "/usr/lib/locale";
    if (!HasFinished(data)) {
        return;
    }
    RestoreLocaleLink("/usr/bin", "locale");
    RestoreLocaleLink("/usr/bin", "localedef");
    // The folder must stand before the archive's link can be made in it. A failure is only logged,
    // and the link is still tried.
    if (!QLIBCFileCheckDir(kArchiveFolder) &&
        QUORFSMkdirP(kArchiveFolder, kKeepOwner, kKeepGroup, 0755) < 0) {
        PKG_LOG(LOG_ERR, "Failed to rebuild dir for locale");
    }
    RestoreLocaleLink(kArchiveFolder, "locale-archive");
}

void EvictInstalledViews(const Json::Value& data)
{
    if (const Json::Value& package = util::Member(data, "package"); package.isString()) {
        PackageInstalledRepositoryImpl::EvictCache(package.asString());
    }
}

void EvictIcons(const Json::Value& data)
{
    if (const auto package = PlainName(data, "package")) {
        QUORPackageTool::EvictInstallPackageImageCache(*package);
    }
}

void LogTrace(const Json::Value& data)
{
    // The trace is collected only for a finished operation and only after tracing is known to be
    // on, so other events skip that work.
    if (HasFinished(data) && IsTraceEnabled()) {
        util::Log(LOG_INFO, R"(QUORPKG: context %s %s {"analysis":%s})",
                  TextOrUnknown(data, "action").c_str(), TextOrUnknown(data, "package").c_str(),
                  util::ToCompactJson(gTracer->Collect()).c_str());
    }
}

void CleanUpAfterUninstall(const Json::Value& data)
{
    const auto package = PlainName(data, "package");
    // A failed or unfinished uninstall keeps its lock file and intent file; both go only when the
    // event reports success as well as the end.
    if (package && HasFinished(data) && util::BoolMember(data, "success")) {
        PackageLockImpl::EvictLockFileByName(*package);
        IntentRepositoryImpl::EvictIntentFileByName(*package);
    }
}

void RelayProgress(const Json::Value& data)
{
    const std::string job = util::TextMember(data, "job");
    const unsigned total = util::ConvertMember(data, "total", util::AsUInt, 0);
    const unsigned current = util::ConvertMember(data, "current", util::AsUInt, 0);
    // A missing total becomes 0, so such an event is dropped here just like one that names no job.
    if (job.empty() || total == 0) {
        return;
    }
    ProgressService& progress = Modules::getProgressService();
    // Called for each relayed event, because nothing here remembers whether the job has been begun
    // before.
    progress.BeginProgress(job, total);
    // With a total of 5, a current of 3 updates the job and a current of 5 ends it.
    if (current == total) {
        progress.EndProgress(job, Json::Value());
    } else {
        progress.UpdateProgress(job, current, Json::Value());
    }
}

} // namespace

void Modules::InitEventListeners(PackageEventServiceImpl& bus)
{
    // The inner lambda outlives this call, so it copies the listener's pointer; bus is captured by
    // reference only in the outer one, which is used only within this function.
    const auto listen = [&bus](std::initializer_list<const char*> events,
                               void (*listener)(const Json::Value&)) {
        for (const char* event : events) {
            bus.on(event, [listener](const std::string&, const Json::Value& data) { listener(data); });
        }
    };
    // The array behind the list lives as long as this variable, so the list can be handed by value
    // to several listen calls.
    const std::initializer_list<const char*> operations = {kEventInstall, kEventStart, kEventStop,
                                                           kEventUninstall};

    listen({kEventBootup}, SetAutoUpgradeDefaults);
    // Goes to the bus directly, since listen accepts only functions that take the event's data.
    bus.on(kEventShareMount, CreateStartStopService);
    // The caches go first: a web client asks for the lists as soon as it hears of the new status.
    listen(operations, EvictInstalledList);
    listen({kEventUninstall, kEventInstall}, EvictStoreList);
    listen(operations, RemoveScriptMessage);
    listen(operations, TrackIntent);
    // Follows TrackIntent, which ends the intent; from then on the progress file is no longer read
    // and can go.
    listen({kEventInstall, kEventUninstall}, RemoveProgressFile);
    // Also follows TrackIntent, so a client that reacts to the new status finds the intent already
    // brought up to date.
    listen(operations, BroadcastStatus);
    listen({kEventInstall}, DequeueBegunOperation);
    listen({kEventStop, kEventUninstall}, RestoreLocaleLinks);
    listen({kEventRegistered, kEventUnregistered}, EvictInstalledViews);
    listen({kEventUnregistered}, EvictIcons);
    listen(operations, LogTrace);
    // The last of the uninstall listeners, so the intent file stays until TrackIntent has dealt
    // with the event.
    listen({kEventUninstall}, CleanUpAfterUninstall);
    listen({kEventProgressChanged}, RelayProgress);
}

} // namespace QUORPackageCore
