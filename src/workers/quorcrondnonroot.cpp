/*
 * Gives a package its own private crond folder under a shared parent and removes it on release.
 * The two folder functions do the work and are also called by the QuorCrond worker, which ignores
 * their failures, whereas QuorCrondNonRoot passes them on as its result. The folder's name is
 * claimed through SharedNames on creation and given back on removal.
 */
#include "quorpkg/workers/quorcrondnonroot.h"

#include "util/log.h"
#include "workers/worker_support.h"

#include <quor/file.h>
#include <quor/fileop.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kParent[] = "/usr/local/etc/quorcron_nonroot.d";

// For the package "web" this gives /usr/local/etc/quorcron_nonroot.d/web.
std::string FolderOf(const std::string& pkg)
{
    return std::string(kParent) + '/' + pkg;
}

} // namespace

bool CreatePkgCrondFolder(const std::string& pkg, const std::string& user)
{
    uid_t uid = 0;
    gid_t gid = 0;
    // The owner is looked up before anything is touched, so an unknown user leaves an existing
    // folder as it was.
    if (!LookUpOwner(user, uid, gid)) {
        return false;
    }
    // The parent has to be there already; its absence is an error and not a reason to create it.
    if (!QLIBCFileCheckDir(kParent)) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Crond folder should exist");
        return false;
    }
    // Each acquisition starts from an empty folder.
    const auto folder = SharedNames::Claim(SharedNames::kCrondFolder, pkg, "");
    // The claim comes before the removal, so a folder whose name was refused to this package is
    // not deleted.
    if (!folder || !util::RemoveTree(folder->Path())) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Failed to take pkg crond folder: %s", FolderOf(pkg).c_str());
        return false;
    }
    // Mode 0700 lets the package's user enter the folder and shuts out other ordinary accounts.
    if (QUORFSMkdirP(folder->Path(), uid, gid, 0700) != 0) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Failed to create pkg crond folder: %s", FolderOf(pkg).c_str());
        return false;
    }
    return true;
}

bool RemovePkgCrondFolder(const std::string& pkg)
{
    // A name that cannot be encoded fails at once, without ReleaseMade being called. After that
    // only kFailed is an error; other outcomes count as removed.
    if (!SharedNames::Encode(SharedNames::kCrondFolder, pkg, "") ||
        SharedNames::ReleaseMade(SharedNames::kCrondFolder, pkg, "", FolderOf(pkg)) ==
            SharedNames::Released::kFailed) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Failed to remove pkg crond folder: %s", FolderOf(pkg).c_str());
        return false;
    }
    return true;
}

int QuorCrondNonRoot::Acquire(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    if (!CreatePkgCrondFolder(info.GetPkgName(), info.GetPkgUserName())) {
        PKG_LOG(LOG_ERR, "Failed to create quorcrond folder");
        return kWorkerFailed;
    }
    return kWorkerOk;
}

int QuorCrondNonRoot::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    return WorkerResult(RemovePkgCrondFolder(info.GetPkgName()));
}

QuorCrondNonRoot::~QuorCrondNonRoot() = default;

int QuorCrondNonRoot::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
