#pragma once

#include "quorpkg/workers/web_config.h"

namespace QUORPackageTool::Resource {

/// "app-portal" of "web-config": publishes the portal that "json-relpath" and "mustache-relpath" describe
/// while the package runs. The user's settings for it last until the uninstall.
class QUORPKG_API AppPortal : public WebConfigSubWorker {
public:
    ~AppPortal() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp,
                INTERVAL interval) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp,
                INTERVAL interval) override;
};

} // namespace QUORPackageTool::Resource
