/*
 * Gives the system's self-check a copy of a package's "selfcheck" folder, at
 * /usr/quor/selfcheck/packages under the package's name. Acquire claims the name, copies the tree
 * and only then sets the "linked" mark in the worker's JSON; Release acts on that mark alone. An
 * Acquire that fails therefore has to undo its own work, because the Rollback after it finds no
 * mark.
 */
#include "quorpkg/workers/selfcheck.h"

#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <quor/file.h>

#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kLinkFolder[] = "/usr/quor/selfcheck/packages";
constexpr char kLinked[] = "linked";

// The brackets matter: kLinkFolder + '/' alone would move the pointer instead of joining text.
std::string LinkPath(const ActionInfo& info)
{
    return kLinkFolder + ('/' + info.GetPkgName());
}

// The system's self-check runs what the folder holds as root, so it gets a copy of root's that the package's
// account cannot change: every file in it must be one that account cannot have changed.
bool CopyFolder(const ActionInfo& info, const std::string& source, const std::string& destination)
{
    const auto names = util::ListDirectory(source);
    if (!names || !TryMakeSystemFolder(destination)) {
        PKG_LOG(LOG_ERR, "Failed to copy %s to %s (%m)", source.c_str(), destination.c_str());
        return false;
    }
    // Stops at the first entry that fails and leaves a partial copy, which Acquire removes with
    // the claim.
    for (const std::string& name : *names) {
        const std::string from = (source + '/').append(name);
        const std::string copy = (destination + '/').append(name);
        // lstat does not follow links, so a link to a folder is not walked into but goes to
        // PublishTrustedFile like a file. The mask drops the set-id bits and write access for
        // group and others: 04775 becomes 0755, and 0640 stays.
        struct stat status {};
        const bool copied =
            lstat(from.c_str(), &status) == 0 &&
            (S_ISDIR(status.st_mode) ? CopyFolder(info, from, copy)
                                     : PublishTrustedFile(info, from, copy, status.st_mode & 0755));
        if (!copied) {
            return false;
        }
    }
    return true;
}

} // namespace

int SelfCheck::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    if (!util::BoolMember(request, "support")) {
        return kWorkerOk;
    }
    const std::string target = info.GetRootDir() + "/selfcheck";
    if (!QLIBCFileCheckDir(target)) {
        PKG_LOG(LOG_ERR, "[%s] does not exist.", target.c_str());
        return kWorkerFailed;
    }
    // Makes the last level only; the folder above it must exist.
    if (!QLIBCFileCheckDir(kLinkFolder) && mkdir(kLinkFolder, 0775) != 0) {
        PKG_LOG(LOG_ERR, "Failed to create directory [%s]", kLinkFolder);
        return kWorkerFailed;
    }
    const auto name = SharedNames::Claim(SharedNames::kSelfCheckFolder, info.GetPkgName(), "");
    if (!name) {
        return kWorkerFailed;
    }
    const std::string& copy = name->Path();
    // Claim refuses a path that stands without being the package's, so what is found here was
    // already held by this package. It is neither overwritten nor removed, and its hold stays.
    const bool taken = util::IsPresent(copy);
    if (taken || !util::IsRealDirectory(target) || !CopyFolder(info, target, copy)) {
        QLIBC_SET_ERROR(CoreError::kLinkFailed);
        PKG_LOG(LOG_ERR, "Failed to create link %s -> %s", target.c_str(), copy.c_str());
        if (!taken) {
            // Removes the partial copy together with the claim made above.
            SharedNames::Release(SharedNames::kSelfCheckFolder, info.GetPkgName(), "");
        }
        return kWorkerFailed;
    }
    // Set last, so the mark stands for a whole copy. Its value is the package's name, which
    // Release compares before it removes anything.
    util::MakeObject(own)[kLinked] = info.GetPkgName();
    return kWorkerOk;
}

int SelfCheck::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    if (!util::HasMember(own, kLinked)) {
        return kWorkerOk;
    }
    // Older versions linked the folder: that link, or a copy, goes.
    if (own[kLinked] == info.GetPkgName() &&
        SharedNames::ReleaseMade(SharedNames::kSelfCheckFolder, info.GetPkgName(), "", LinkPath(info)) ==
            SharedNames::Released::kFailed) {
        return kWorkerFailed;
    }
    // Dropped only after the removal succeeded, so a failed release can be repeated. A mark with
    // another name is dropped without touching any folder.
    own.removeMember(kLinked);
    return kWorkerOk;
}

SelfCheck::~SelfCheck() = default;

int SelfCheck::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                        WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
