#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "media-index" at install: registers "info-relpath" and "plugin-relpath" with the media indexing service.
/// The registration outlasts an upgrade.
class QUORPKG_API MediaIndex : public QUOR::PkgUtils::IWorker {
public:
    ~MediaIndex() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

/// "media-index" at start and stop: switches the registration on and off, and lets the indexing daemons
/// follow.
class QUORPKG_API MediaIndexInfo : public QUOR::PkgUtils::IWorker {
public:
    ~MediaIndexInfo() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
