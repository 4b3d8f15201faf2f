#include "quorpkg/workers/video_driver.h"

#include "quorpkg/privilege.h"
#include "workers/worker_support.h"

namespace QUORPackageTool::Resource {

int VideoDriver::Acquire(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    // A package without a user of its own runs as root, and needs no group to reach the driver.
    const std::string& user = info.GetPkgUserName();
    return WorkerResult(user.empty() || Privilege::AddUserToGroup(user, "videodriver"));
}

VideoDriver::~VideoDriver() = default;

int VideoDriver::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                          WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

int VideoDriver::Release(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&)
{
    return kWorkerOk;
}

} // namespace QUORPackageTool::Resource
