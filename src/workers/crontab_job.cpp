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
    // The table speaks for the package's own user, unless that user is root.
    const std::string table = kFolder + info.GetPkgUserName();
    uid_t uid = 0;
    gid_t gid = 0;
    if (!LookUpOwner(info.GetPkgUserName(), uid, gid)) {
        return kWorkerFailed;
    }
    return WorkerResult(uid == 0 ? PublishTrustedFile(info, *source, table)
                                 : InstallResolvedFile(info, *source, table));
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
