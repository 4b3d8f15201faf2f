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

    /// At every start: places the portal's files, keeps their paths in `own`, and has the web server serve
    /// it.
    int AcquireAppPortalConfig(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp& resp);
    /// At every stop: removes the files of `own` and the web server's portal configuration.
    int ReleaseAppPortalConfig(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp& resp);
    /// After an install or upgrade: the user's settings take on the portal's identity.
    int AcquireAppPortalUserData(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                                 WorkerResp& resp);
    /// Before an uninstall that is no upgrade: removes the user's settings and the portal's configuration.
    int ReleaseAppPortalUserData(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                                 WorkerResp& resp);
};

} // namespace QUORPackageTool::Resource
