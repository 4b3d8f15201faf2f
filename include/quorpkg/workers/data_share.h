#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "data-share", before an install: copies the requested folder names into the record, while the wizard's
/// answers that may fill them are at hand.
class QUORPKG_API DataShareRecorder : public QUOR::PkgUtils::IWorker {
public:
    ~DataShareRecorder() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

/// "data-share": creates or adopts the recorded shared folders, grants the requested access and links them
/// into /var/packages/<pkg>/shares. The folders hold the user's data, so a release leaves everything as it
/// is.
class QUORPKG_API DataShare : public QUOR::PkgUtils::IWorker {
public:
    ~DataShare() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
