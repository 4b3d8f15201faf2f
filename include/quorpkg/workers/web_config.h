#pragma once

#include "quorpkg/resource.h"
#include "quorpkg/workers/worker.h"

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

namespace QUORPackageTool::Resource {

/// Serves one member of the "web-config" request. `interval` is that of the worker that calls it.
class QUORPKG_API WebConfigSubWorker {
public:
    virtual ~WebConfigSubWorker();

    virtual int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                        WorkerResp& resp, INTERVAL interval) = 0;
    virtual int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                        WorkerResp& resp, INTERVAL interval) = 0;
};

/// "web-config": hands the members "app-portal" and "nginx-static-config" to their sub-workers. An acquire
/// stops at the first failure; a release goes on.
class QUORPKG_API WebConfigWorker : public QUOR::PkgUtils::IWorker {
public:
    WebConfigWorker();
    ~WebConfigWorker() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;

    virtual INTERVAL GetInterval() = 0;

    /// A member of the request, the member of the record that its sub-worker keeps, and that member's type.
    struct WebConfigWorkerData {
        std::string requestKey;
        std::string ownKey;
        Json::ValueType ownDefaultType;
        std::shared_ptr<WebConfigSubWorker> worker;
    };

private:
    std::vector<WebConfigWorkerData> workerData_;
};

/// The part of "web-config" that lasts while the package runs.
class QUORPKG_API WebConfigEnableWorker : public WebConfigWorker {
public:
    ~WebConfigEnableWorker() override;

    INTERVAL GetInterval() override;
};

/// The part of "web-config" that lasts while the package is installed.
class QUORPKG_API WebConfigInstallWorker : public WebConfigWorker {
public:
    ~WebConfigInstallWorker() override;

    INTERVAL GetInterval() override;
};

} // namespace QUORPackageTool::Resource
