#include "quorpkg/workers/video_driver.h"

#include "privilege/privilege_support.h"
#include "quorpkg/privilege.h"
#include "util/json.h"
#include "workers/worker_support.h"

namespace QUORPackageTool::Resource {
namespace {

constexpr char kGroup[] = "videodriver";
// Set when the acquisition made the user a member. One that the administrator made is not the package's to
// end.
constexpr char kJoined[] = "joined";

} // namespace

int VideoDriver::Acquire(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    // A package without a user of its own runs as root, and needs no group to reach the driver.
    const std::string& user = info.GetPkgUserName();
    if (user.empty()) {
        return kWorkerOk;
    }
    if (!util::FlagMember(own, kJoined)) {
        const std::optional<bool> listed = Privilege::IsListedMember(user, kGroup);
        if (!listed) {
            return kWorkerFailed;
        }
        if (*listed) {
            return kWorkerOk;
        }
        own[kJoined] = true;
    }
    return WorkerResult(Privilege::AddUserToGroup(user, kGroup));
}

VideoDriver::~VideoDriver() = default;

int VideoDriver::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                          WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

int VideoDriver::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    if (!util::FlagMember(own, kJoined)) {
        return kWorkerOk;
    }
    const std::string& user = info.GetPkgUserName();
    if (!user.empty() && !Privilege::RemoveUserFromGroup(user, kGroup)) {
        return kWorkerFailed;
    }
    own.removeMember(kJoined);
    return kWorkerOk;
}

} // namespace QUORPackageTool::Resource
