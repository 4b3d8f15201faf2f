#pragma once

#include "quorpkg/workers/worker.h"

#include <json/value.h>

#include <optional>
#include <set>
#include <string>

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

/// What one acquisition of WebAPIDescDaemon works on. Each step logs its own failure.
class QUORPKG_API WebAPIDescDaemonPrivate {
public:
    WebAPIDescDaemonPrivate(const ActionInfo& info, const Json::Value& request);

    /// "apis" is an array, "daemon_config" lies in the payload, and "auto_preload_webapi_libs" is there.
    bool IsValidConfig();
    /// When asked to, lists the libraries of the package's web APIs under the daemon's "preload_libs".
    bool AppendAutoPreloadAPILibs();
    /// Points every API of the package's descriptors at the daemon's "sock_path".
    bool ModifyLibFile();

private:
    QUORPKG_LOCAL std::optional<bool> AutoPreload() const;
    QUORPKG_LOCAL std::optional<Json::Value> LoadConfig() const;
    QUORPKG_LOCAL const std::set<std::string>& Descriptors();

    const ActionInfo& info_;
    const Json::Value& request_;
    std::string configPath_;
    std::set<std::string> descriptors_;
};

} // namespace QUORPackageTool::Resource
