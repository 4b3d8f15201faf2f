#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "webapi-desc", for a package with an API daemon of its own ("apidaemon"): has the daemon preload the
/// libraries of the APIs, and points their descriptors at its socket. Only files of the package change, so a
/// release leaves them as they are.
class QUORPKG_API WebAPIDescDaemon : public QUOR::PkgUtils::IWorker {
public:
    ~WebAPIDescDaemon() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
