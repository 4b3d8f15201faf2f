#pragma once

#include "quorpkg/workers/worker.h"

#include <string>

namespace QUORPackageTool::Resource {

/// "worker-plugin": registers the shared objects listed under "plugins" as workers for other packages.
class QUORPKG_API WorkerPlugin : public QUOR::PkgUtils::IWorker {
public:
    ~WorkerPlugin() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

/// Loads a provider file in order to change it. One that is missing or holds no object reads as {}.
QUORPKG_API bool LoadMetadata(const std::string& path, Json::Value& value);

/// Stores the worker records of a package and appends its name to the list of providers.
QUORPKG_API bool AddProvider(const std::string& name, const Json::Value& records);

} // namespace QUORPackageTool::Resource
