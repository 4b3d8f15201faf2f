/*
 * Gives a package a folder of its own below /usr/local/etc/quorschedule.d, open to the package's
 * account alone, and takes it away at uninstall. Acquire claims the folder's name in the record of
 * shared names before it makes the folder, and Release removes folder and hold through that same
 * record. Neither keeps anything in the worker's own JSON.
 */
#include "quorpkg/workers/quorscheduler.h"

#include "quorpkg/errcode.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <quor/file.h>

#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kParent[] = "/usr/local/etc/quorschedule.d";
constexpr mode_t kPrivateMode = 0700;

// The path that ReleaseMade takes over if an older library made the folder. Package "foo" gives
// /usr/local/etc/quorschedule.d/foo, the same path that Claim composes for it.
std::string FolderOf(const ActionInfo& info)
{
    return std::string(kParent) + '/' + info.GetPkgName();
}

// An existing folder keeps its contents, and gets its owner and mode again.
bool CreatePkgDir(const std::string& pkg, const std::string& user)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!LookUpOwner(user, uid, gid)) {
        return false;
    }
    if (!QLIBCFileCheckDir(kParent)) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Scheduler folder should exist");
        return false;
    }
    // Claimed before mkdir: a folder that stands there without being the package's is refused
    // here, so the chown below cannot hand it to this account.
    const auto folder = SharedNames::Claim(SharedNames::kSchedulerFolder, pkg, "");
    if (!folder) {
        return false;
    }
    const std::string& dir = folder->Path();
    if (!QLIBCFileCheckDir(dir) && mkdir(dir.c_str(), kPrivateMode) != 0) {
        PKG_LOG(LOG_ERR, "Failed to CreatePkgDir [%s: %m]", dir.c_str());
        return false;
    }
    if (chown(dir.c_str(), uid, gid) != 0) {
        PKG_LOG(LOG_ERR, "chown [%s] to [%u][%u] failed [%m]", dir.c_str(), uid, gid);
        return false;
    }
    // The umask can narrow the mode given to mkdir, and an existing folder may have any mode, so
    // it is set in both cases.
    if (chmod(dir.c_str(), kPrivateMode) != 0) {
        PKG_LOG(LOG_ERR, "chmod [%s] to [%o] failed [%m]", dir.c_str(), kPrivateMode);
        return false;
    }
    return true;
}

} // namespace

int QuorScheduler::Acquire(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    if (!CreatePkgDir(info.GetPkgName(), info.GetPkgUserName())) {
        PKG_LOG(LOG_ERR, "Failed to create quorscheduler folder");
        return kWorkerFailed;
    }
    return kWorkerOk;
}

int QuorScheduler::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    // Any other action type, also when it comes through Rollback, leaves folder and hold in place.
    // Finding nothing to release counts as success.
    if (info.GetActionType() == kTypeUninstall &&
        SharedNames::ReleaseMade(SharedNames::kSchedulerFolder, info.GetPkgName(), "", FolderOf(info)) ==
            SharedNames::Released::kFailed) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Failed to remove pkg scheduler folder: %s", FolderOf(info).c_str());
        return kWorkerFailed;
    }
    return kWorkerOk;
}

QuorScheduler::~QuorScheduler() = default;

int QuorScheduler::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                            WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
