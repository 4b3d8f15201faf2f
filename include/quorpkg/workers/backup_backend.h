#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "backup-backend": copies the ".conf" files of "configs" to /usr/local/share/quorbackup/<pkg>-<file> while
/// the package runs.
class QUORPKG_API BackupBackend : public QUOR::PkgUtils::IWorker {
public:
    ~BackupBackend() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
