#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "video-driver": makes the package's user a member of the group videodriver. A release leaves it there.
class QUORPKG_API VideoDriver : public AcquireOnlyWorker {
public:
    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
