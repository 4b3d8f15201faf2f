#pragma once

#include "quorpkg/workers/worker.h"

#include <string>

namespace QUORPackageTool::Resource {

/// "quorcrond-nonroot": gives the running package the private folder /usr/local/etc/quorcron_nonroot.d/<pkg>.
class QUORPKG_API QuorCrondNonRoot : public QUOR::PkgUtils::IWorker {
public:
    ~QuorCrondNonRoot() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

/// Makes that folder afresh and empty, for `user` alone; for root when the name is empty.
QUORPKG_API bool CreatePkgCrondFolder(const std::string& pkg, const std::string& user);
/// True also when there is none.
QUORPKG_API bool RemovePkgCrondFolder(const std::string& pkg);

} // namespace QUORPackageTool::Resource
