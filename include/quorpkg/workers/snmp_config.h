#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "snmp": plugs the modules of "configs", each with its MIB file, into the SNMP agent while the package is
/// enabled.
class QUORPKG_API SNMPConfig : public QUOR::PkgUtils::IWorker {
public:
    ~SNMPConfig() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
