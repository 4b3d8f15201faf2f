#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "csp-rule": puts the content-security-policy rule of the JSON file "conf" in force while the package runs.
class QUORPKG_API CspRule : public Worker {
public:
    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    bool IsUpdatable() override { return true; }
    /// Stores the file anew; the old rule stays when that fails.
    bool Update(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
