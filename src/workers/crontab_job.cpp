/*
 * Installs a file from the package's payload as the cron table of the package's user, and takes it
 * away on release or rollback. Acquire checks the user and the request, finds the source file and
 * the user's uid, and claims the table's name last. The uid then decides how the file is
 * installed.
 */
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
    // The name becomes the last part of a path below kFolder, so one that is not plain is refused.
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
    uid_t uid = 0;
    gid_t gid = 0;
    if (!LookUpOwner(info.GetPkgUserName(), uid, gid)) {
        return kWorkerFailed;
    }
    // Claimed after the other checks, so that a failure in them leaves no name held.
    const auto table = SharedNames::Claim(SharedNames::kCrontab, info.GetPkgName(), info.GetPkgUserName());
    if (!table) {
        return kWorkerFailed;
    }
    // The table speaks for the package's own user, unless that user is root.
    return WorkerResult(uid == 0 ? PublishTrustedFile(info, *source, table->Path())
                                 : InstallResolvedFile(info, *source, table->Path()));
}

int CrontabJob::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    if (!HasUsableUser(info)) {
        return kWorkerFailed;
    }
    // The last argument is the table's full path: for a user "alice" it is /var/spool/cron/alice.
    SharedNames::ReleaseMade(SharedNames::kCrontab, info.GetPkgName(), info.GetPkgUserName(),
                             kFolder + info.GetPkgUserName());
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
