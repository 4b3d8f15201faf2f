#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "userdata-collector": installs the files of "configs" while the package runs. The older form of the
/// request names one file ("conf") and one program ("bin") in the folder "dir" instead.
class QUORPKG_API UserDataCollector : public QUOR::PkgUtils::IWorker {
public:
    ~UserDataCollector() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
