#include "quorpkg/workers/crontab_job.h"

#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

namespace QUORPackageTool::Resource {
namespace {

constexpr char kFolder[] = "/var/spool/cron/";

// The table is named after the user.
bool HasUsableUser(const ActionInfo& info)
{
    return util::IsPlainName(info.GetPkgUserName()) || CORE_FAIL(CoreError::kNotApplicable);
}

} // namespace

int CrontabJob::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    if (!HasUsableUser(info)) {
        return kWorkerFailed;
    }
    if (!util::Member(request, "relpath").isString()) {
        return BadField();
    }
    const auto source = ResolveEntryFile(info, request);
    if (!source) {
        return kWorkerFailed;
    }
    if (!TryMakeSystemFolder(kFolder)) {
        PKG_LOG_CORE(LOG_ERR, "mkdir -p %s failed", kFolder);
        return kWorkerFailed;
    }
    return WorkerResult(InstallResolvedFile(info, *source, kFolder + info.GetPkgUserName()));
}

int CrontabJob::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    if (!HasUsableUser(info)) {
        return kWorkerFailed;
    }
    RemoveInstalledFile(kFolder + info.GetPkgUserName());
    return kWorkerOk;
}

CrontabJob::~CrontabJob() = default;

int CrontabJob::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                         WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

bool CrontabJob::IsUpdatable()
{
    return true;
}

} // namespace QUORPackageTool::Resource
