#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "app-privilege": opens each application of "rules" that is "default_on" to everyone, unless it has a rule
/// already. Each must be one of the package's own applications. A release removes the rules that the
/// acquisition made, unless they were changed since.
class QUORPKG_API AppPrivRule : public QUOR::PkgUtils::IWorker {
public:
    ~AppPrivRule() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
