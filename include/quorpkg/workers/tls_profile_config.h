#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "tls-profile": joins the package's "services" to the system's TLS profile. They stay joined across an
/// upgrade.
class QUORPKG_API TlsProfileConfig : public QUOR::PkgUtils::IWorker {
public:
    ~TlsProfileConfig() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

/// The profile of a request: its services with "reloader-relpath" and "mustache-relpath" turned into the
/// absolute "reloader-path" and "mustache-path". Null when a service is invalid.
QUORPKG_API Json::Value relpath_to_realpath(const ActionInfo& info, const Json::Value& request);

} // namespace QUORPackageTool::Resource
