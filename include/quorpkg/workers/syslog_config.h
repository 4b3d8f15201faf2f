#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "syslog-config": installs the package's log patterns ("patterndb-relpath", "patterninc") and its
/// log-rotation file ("logrotate-relpath") while it runs.
class QUORPKG_API SyslogConfig : public QUOR::PkgUtils::IWorker {
public:
    ~SyslogConfig() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
