/*
 * Registers a package with the media indexer in two stages that share one file, the INFO copy in
 * the package's registration folder. MediaIndex claims the folder, places INFO there marked as
 * disabled, and adds the plug-in if the request names one. MediaIndexInfo then flips ENABLED in
 * that copy and brings the daemons into line with the number of media packages. It writes to a
 * file that the first stage places, so it has to be acquired after MediaIndex and released before
 * it. A request without "info-relpath" makes both acquisitions succeed without doing anything.
 */
#include "quorpkg/workers/media_index.h"

#include "quorpkg/errcode.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "workers/worker_support.h"

#include <quor/file.h>
#include <quor/key_value.h>
#include <quor/process_runner.h>
#include <quor/systemd.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kInfoRelPath[] = "info-relpath";
constexpr char kPluginRelPath[] = "plugin-relpath";
constexpr char kIndexer[] = "quorindexd";
// The indexer stands first on purpose: ReloadRunningDaemons stops at the first daemon that is not
// running, so with the indexer down the other two are left alone.
constexpr const char* kDaemons[] = {kIndexer, "quormkthumbd", "quormkflvd"};

std::string RegistrationDir(const ActionInfo& info)
{
    return "/usr/quor/etc/quorindex/packages/" + info.GetPkgName();
}

std::string RegisteredInfo(const ActionInfo& info)
{
    return RegistrationDir(info) + "/INFO";
}

// The plug-in keeps the name of its file.
std::string PluginPath(const ActionInfo& info, const Json::Value& member)
{
    // A member "lib/scan.so" ends up as "scan.so" directly in the registration folder. A member
    // that is no string yields an empty name, but PlaceFile refuses that member before it uses the
    // destination.
    return RegistrationDir(info) + '/' + util::BaseName(util::AsString(member).value_or(""));
}

bool SetEnabled(const ActionInfo& info, bool enabled)
{
    constexpr char kKey[] = "ENABLED";
    const char* value = enabled ? "yes" : "no";
    const std::string path = RegisteredInfo(info);
    // Only a negative result is a failure; zero and above count as written.
    if (QLIBCFileSetKeyValue(path, kKey, value) < 0) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Faild to set %s to %s in file %s", kKey, value, path.c_str());
        return false;
    }
    return true;
}

// The indexing daemons run as root and obey the INFO and load the plug-in, so both get copies that the
// package's account cannot change.
bool PlaceFile(const ActionInfo& info, const Json::Value& member, const std::string& destination,
               mode_t mode = 0644)
{
    const auto relPath = util::AsString(member);
    const std::string source = info.GetRootDir() + '/' + relPath.value_or("");
    // The test of relPath comes first because the next one dereferences it; the empty fallback
    // above only serves to build the path for the log.
    if (!relPath || !QUOR::PkgUtils::IsLegalRelPath(info.GetRootDir(), *relPath) || !QLIBCFileExist(source)) {
        PKG_LOG(LOG_ERR, "File is not exist %s, %m", source.c_str());
        return false;
    }
    return PublishTrustedFile(info, source, destination, mode);
}

// Negative when the manager gave no answer.
int CountMediaPackages()
{
    constexpr char kManager[] = "/usr/quor/bin/quorindex_mgr";
    QUORUtils::ProcessRunner manager = util::Runner(kManager, {kManager, "--list-package"});
    // The result of the run is itself the count; no output is parsed.
    const int count = manager.run();
    if (count < 0 || manager.wasKilled()) {
        PKG_LOG(LOG_ERR, "Failed to media package installed count.");
        return -1;
    }
    return count;
}

bool IsActive(const char* unit)
{
    return QUORSystemdActiveStatusGet(unit) == kUnitActive;
}

bool Start(const char* unit)
{
    if (!QUORSystemdStart(unit)) {
        PKG_LOG(LOG_ERR, "Failed to start [%s]", unit);
        return false;
    }
    return true;
}

bool Reload(const char* unit)
{
    if (!QUORSystemdReload(unit)) {
        PKG_LOG(LOG_ERR, "Failed to reload [%s]", unit);
        return false;
    }
    return true;
}

bool ReloadOrStartDaemons()
{
    for (const char* daemon : kDaemons) {
        // Running daemons are reloaded and the others started. The first failure ends the loop, so
        // if the second daemon fails, the third is not touched.
        if (!(IsActive(daemon) ? Reload(daemon) : Start(daemon))) {
            return false;
        }
    }
    return true;
}

// Ends at the first daemon that does not run.
void ReloadRunningDaemons()
{
    for (const char* daemon : kDaemons) {
        if (!IsActive(daemon) || !Reload(daemon)) {
            return;
        }
    }
}

} // namespace

int MediaIndex::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    if (!util::HasMember(request, kInfoRelPath)) {
        return kWorkerOk;
    }
    // The claim precedes the folder and the copy, so a refused claim leaves nothing made.
    const auto dir = SharedNames::Claim(SharedNames::kMediaIndexFolder, info.GetPkgName(), "");
    if (!dir || !MakeSystemFolder(dir->Path()) ||
        !PlaceFile(info, request[kInfoRelPath], RegisteredInfo(info))) {
        return kWorkerFailed;
    }
    // The package's own INFO may carry any ENABLED value, so the copy is set to "no" until
    // MediaIndexInfo turns it on.
    if (!SetEnabled(info, false)) {
        PKG_LOG(LOG_ERR, "Failed to set INFO false %s ", info.GetPkgName().c_str());
        return kWorkerFailed;
    }
    return WorkerResult(
        !request.isMember(kPluginRelPath) ||
        PlaceFile(info, request[kPluginRelPath], PluginPath(info, request[kPluginRelPath]), 0755));
}

int MediaIndex::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    // What the record holds goes, whatever the request still names.
    if (info.GetActionType() == kTypeUpgrade) {
        return kWorkerOk;
    }
    // Any outcome but kFailed counts as success.
    return WorkerResult(SharedNames::ReleaseMade(SharedNames::kMediaIndexFolder, info.GetPkgName(), "",
                                                 RegistrationDir(info)) != SharedNames::Released::kFailed);
}

int MediaIndexInfo::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    if (!util::HasMember(request, kInfoRelPath)) {
        return kWorkerOk;
    }
    if (!SetEnabled(info, true)) {
        return kWorkerFailed;
    }
    const int count = CountMediaPackages();
    // This package has just been enabled, so a count of zero is treated as an error here, whereas
    // Release takes it as the sign to stop the daemons.
    if (count == 0) {
        PKG_LOG(LOG_ERR, "no media package installed when Acquire");
    }
    if (count <= 0) {
        return kWorkerFailed;
    }
    // With the indexer down, one target starts the daemons instead of a call for each.
    return WorkerResult(IsActive(kIndexer) ? ReloadOrStartDaemons() : Start("quorindex-startdaemon.target"));
}

int MediaIndexInfo::Release(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    // Release reports success on every path, so a failed write or daemon call does not hold up a
    // removal. If ENABLED cannot be written, the daemons are not touched.
    if (!util::HasMember(request, kInfoRelPath) || !SetEnabled(info, false)) {
        return kWorkerOk;
    }
    const int count = CountMediaPackages();
    if (count == 0) {
        // The daemons are stopped by starting a target. A negative count matches neither branch,
        // so they stay as they are when the number is unknown.
        Start("quorindex-stopdaemon.target");
    } else if (count > 0) {
        ReloadRunningDaemons();
    }
    return kWorkerOk;
}

MediaIndex::~MediaIndex() = default;

int MediaIndex::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                         WorkerResp& resp)
{
    // During an upgrade this changes nothing, as Release then returns early.
    return Release(info, request, own, resp);
}

MediaIndexInfo::~MediaIndexInfo() = default;

int MediaIndexInfo::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                             WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
