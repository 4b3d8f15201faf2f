#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "port-config": registers the service definition "protocol-file" as <pkg>.sc. The registration outlasts an
/// upgrade.
class QUORPKG_API PortConfig : public Worker {
public:
    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    bool IsUpdatable() override { return true; }
    bool Update(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

/// "port-config" at start and stop, where there is nothing to do.
class QUORPKG_API PortConflictChecker : public AcquireOnlyWorker {
public:
    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
