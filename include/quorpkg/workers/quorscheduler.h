#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "quorscheduler": gives the package the private folder /usr/local/etc/quorschedule.d/<pkg>, which keeps its
/// contents from the first start until an uninstall.
class QUORPKG_API QuorScheduler : public QUOR::PkgUtils::IWorker {
public:
    ~QuorScheduler() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
