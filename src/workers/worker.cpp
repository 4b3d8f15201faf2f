/*
 * Defines steps shared by the base workers: a rollback is a release, an update is another acquire
 * judged by kWorkerOk, and an acquire-only worker has nothing to release.
 */
#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

int Worker::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

bool ReacquiringWorker::Update(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp& resp)
{
    return Acquire(info, request, own, resp) == kWorkerOk;
}

int AcquireOnlyWorker::Release(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&)
{
    return kWorkerOk;
}

} // namespace QUORPackageTool::Resource
