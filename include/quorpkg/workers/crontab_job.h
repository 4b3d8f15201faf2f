#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "crontab-job": makes the file "relpath" the cron table of the package's user while the package runs.
class QUORPKG_API CrontabJob : public QUOR::PkgUtils::IWorker {
public:
    ~CrontabJob() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    bool IsUpdatable() override;
};

} // namespace QUORPackageTool::Resource
