#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "quorcrond": schedules the jobs of the JSON file "conf", as the package's user, while the package runs. It
/// also keeps the folder of "quorcrond-nonroot".
class QUORPKG_API QuorCrond : public QUOR::PkgUtils::IWorker {
public:
    ~QuorCrond() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
