#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "sysnotify" at install: copies the notification texts of "texts_dir", tags their categories with the ids
/// of "app_privileges", and enters the package in the notification configuration.
class QUORPKG_API SysnotifyInstallWorker : public QUOR::PkgUtils::IWorker {
public:
    ~SysnotifyInstallWorker() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

/// "sysnotify" at start and stop: switches the package's notifications on and off, and restores its texts
/// when they are gone.
class QUORPKG_API Sysnotify : public QUOR::PkgUtils::IWorker {
public:
    ~Sysnotify() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    bool IsUpdatable() override;
    bool Update(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
