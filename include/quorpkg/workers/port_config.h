#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "port-config": registers the service definition "protocol-file" as <pkg>.sc. The registration outlasts an
/// upgrade.
class QUORPKG_API PortConfig : public QUOR::PkgUtils::IWorker {
public:
    ~PortConfig() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    bool IsUpdatable() override;
    bool Update(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

/// "port-config" at start and stop, where there is nothing to do.
class QUORPKG_API PortConflictChecker : public QUOR::PkgUtils::IWorker {
public:
    ~PortConflictChecker() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
