#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "systemd-user-unit": the "pkguser-" units of a package, run by the service manager of its user. They are
/// deployed at postinst and deleted at postuninst; the user lingers from enable to disable.
class QUORPKG_API SystemdUserUnit : public QUOR::PkgUtils::IWorker {
public:
    ~SystemdUserUnit() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
