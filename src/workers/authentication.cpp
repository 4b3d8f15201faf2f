/*
 * Stores a package's authentication settings on acquire and deletes them on release; rollback
 * takes the same path as release.
 */
#include "quorpkg/workers/authentication.h"

#include "workers/worker_support.h"

namespace QUORPackageTool::Resource {

int Authentication::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&,
                            WorkerResp& resp)
{
    return WorkerResult(StoreAuthSettings(info, request, resp));
}

int Authentication::Release(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    // Without a record nothing was acquired, and settings of these types are someone else's.
    if (own.isObject()) {
        DeleteAuthSettings(info, request);
    }
    // Success is reported with or without a record, so undoing an acquire that never stored
    // anything does not count as a failure.
    return kWorkerOk;
}

Authentication::~Authentication() = default;

int Authentication::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                             WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
