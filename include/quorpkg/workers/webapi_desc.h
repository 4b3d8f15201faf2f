#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "webapi-desc": links the descriptors of "apis" into the web API folder and registers the authentication
/// settings ("QUOR.API.Auth") and OAuth scopes ("scope", translated from "texts_dir") while the package runs.
class QUORPKG_API WebAPIDesc : public QUOR::PkgUtils::IWorker {
public:
    ~WebAPIDesc() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
