#include "quorpkg/workers/web_config.h"

#include "quorpkg/workers/app_portal.h"
#include "quorpkg/workers/nginx_static_config.h"
#include "util/json.h"
#include "workers/worker_support.h"

namespace QUORPackageTool::Resource {
namespace {

using Action = decltype(&WebConfigSubWorker::Acquire);

bool Run(const WebConfigWorker::WebConfigWorkerData& entry, Action action, INTERVAL interval,
         const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp)
{
    const Json::Value& subRequest = util::Member(request, entry.requestKey);
    if (!subRequest.isObject()) {
        // An upgrade's release keeps what was installed for the new version to take over; what the new
        // version no longer asks for goes here, as at a removal.
        if (action != &WebConfigSubWorker::Acquire || interval != FROM_POSTINST_TO_PREUNINST ||
            info.GetActionType() != kTypeUpgrade || !own.isObject() || !own.isMember(entry.ownKey)) {
            return true;
        }
        ActionInfo removal = info;
        removal.SetActionType(kTypeUninstall);
        if (entry.worker->Release(removal, Json::Value(Json::objectValue), own[entry.ownKey], resp,
                                  interval) != kWorkerOk) {
            return false;
        }
        own.removeMember(entry.ownKey);
        return true;
    }
    Json::Value& subRecord = util::MakeObject(own)[entry.ownKey];
    if (subRecord.type() != entry.ownDefaultType) {
        subRecord = Json::Value(entry.ownDefaultType);
    }
    return ((*entry.worker).*action)(info, subRequest, subRecord, resp, interval) == kWorkerOk;
}

} // namespace

WebConfigSubWorker::~WebConfigSubWorker() = default;

WebConfigWorker::WebConfigWorker()
    : workerData_{
          {"app-portal", "linked", Json::arrayValue, std::make_shared<AppPortal>()},
          {"nginx-static-config", "ngx-static-linked", Json::objectValue,
           std::make_shared<NginxStaticConfig>()},
      }
{
}

int WebConfigWorker::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                             WorkerResp& resp)
{
    for (const WebConfigWorkerData& entry : workerData_) {
        if (!Run(entry, &WebConfigSubWorker::Acquire, GetInterval(), info, request, own, resp)) {
            return kWorkerFailed;
        }
    }
    return kWorkerOk;
}

int WebConfigWorker::Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                             WorkerResp& resp)
{
    bool released = true;
    for (const WebConfigWorkerData& entry : workerData_) {
        released =
            Run(entry, &WebConfigSubWorker::Release, GetInterval(), info, request, own, resp) && released;
    }
    return WorkerResult(released);
}

WebConfigWorker::~WebConfigWorker() = default;

int WebConfigWorker::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                              WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

WebConfigEnableWorker::~WebConfigEnableWorker() = default;

INTERVAL WebConfigEnableWorker::GetInterval()
{
    return FROM_STARTUP_TO_HALT;
}

WebConfigInstallWorker::~WebConfigInstallWorker() = default;

INTERVAL WebConfigInstallWorker::GetInterval()
{
    return FROM_POSTINST_TO_PREUNINST;
}

} // namespace QUORPackageTool::Resource
