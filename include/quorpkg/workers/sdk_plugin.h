#pragma once

#include "quorpkg/workers/worker.h"

#include <string>

namespace QUORPackageTool::Resource {

/// "sdk-plugin": copies the executables of "plugins" to /usr/local/plugin/<event>/. Each subclass takes the
/// entries whose "timing" is its own, and records them under that name.
class QUORPKG_API SDKPlugin : public QUOR::PkgUtils::IWorker {
public:
    ~SDKPlugin() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;

    virtual std::string GetTargetTiming() = 0;
};

/// The plug-ins that stay while the package is installed, which is the default.
class QUORPKG_API SDKPluginInstallWorker : public SDKPlugin {
public:
    /// "from_postinst_to_preuninst"
    static const char strTargetTiming[];

    ~SDKPluginInstallWorker() override;

    std::string GetTargetTiming() override;
};

/// The plug-ins that stay while the package runs.
class QUORPKG_API SDKPluginStartupWorker : public SDKPlugin {
public:
    /// "from_startup_to_halt"
    static const char strTargetTiming[];

    ~SDKPluginStartupWorker() override;

    std::string GetTargetTiming() override;
};

} // namespace QUORPackageTool::Resource
