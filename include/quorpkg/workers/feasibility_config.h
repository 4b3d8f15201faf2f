#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "feasibility-config": installs a plug-in and a configuration file for each feasibility check of "configs".
/// An update adds the checks that are new and leaves the others as they are.
class QUORPKG_API FeasibilityConfig : public QUOR::PkgUtils::IWorker {
public:
    ~FeasibilityConfig() override;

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

} // namespace QUORPackageTool::Resource
