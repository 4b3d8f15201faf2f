#include "quorpkg/workers/authentication.h"

#include "util/json.h"
#include "workers/worker_support.h"

#include <quor/api_auth_config.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kSettings[] = "QUOR.API.Auth";

} // namespace

int Authentication::Acquire(const ActionInfo&, const Json::Value& request, Json::Value&, WorkerResp&)
{
    if (util::HasMember(request, kSettings)) {
        QUOR::APIAuthConfig().Set(request[kSettings]);
    }
    return kWorkerOk;
}

int Authentication::Release(const ActionInfo&, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    // Without a record nothing was acquired, and settings of these types are someone else's.
    if (own.isObject() && util::HasMember(request, kSettings)) {
        DeleteAuthSettings(request[kSettings]);
    }
    return kWorkerOk;
}

} // namespace QUORPackageTool::Resource
