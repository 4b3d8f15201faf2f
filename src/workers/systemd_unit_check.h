#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "systemd-unit" at each start: the units that the package brings are checked again as they lie linked
/// (Service::CheckOwnUnits), and the start fails where one would have root run what the package's account
/// can change.
class SystemdUnitCheck : public QUOR::PkgUtils::IWorker {
public:
    ~SystemdUnitCheck() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
