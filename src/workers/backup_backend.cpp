/*
 * Installs a package's backup configuration files as .conf files in a system folder and lists them
 * in own. Release and rollback work from that list, not from the request.
 */
#include "quorpkg/workers/backup_backend.h"

#include "workers/worker_support.h"

namespace QUORPackageTool::Resource {
namespace {

constexpr char kConfigs[] = "configs";
constexpr char kFolder[] = "/usr/local/share/quorbackup";

} // namespace

int BackupBackend::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    const Json::Value configs = ListMember(request, kConfigs);
    if (!configs.isArray()) {
        return BadField();
    }
    // An empty list succeeds before the folder is made or the list in own is reset.
    if (configs.empty()) {
        return kWorkerOk;
    }
    // The folder comes first: if it cannot be made, no file is installed.
    return WorkerResult(
        MakeSystemFolder(kFolder) &&
        InstallEntryFiles(info, configs, SharedNames::kBackupConfig, ResetList(own, kConfigs), ".conf"));
}

int BackupBackend::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    return WorkerResult(RemoveEntryFiles(info, own, kConfigs, SharedNames::kBackupConfig));
}

BackupBackend::~BackupBackend() = default;

int BackupBackend::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                            WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
