#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "pgsql-db": gives the package a PostgreSQL role, named like its user, and its databases. An uninstall
/// drops them only when the request asks for it.
class QUORPKG_API PgsqlDB : public QUOR::PkgUtils::IWorker {
public:
    ~PgsqlDB() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    /// Does nothing: a database that the failed install met may hold data.
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    bool IsUpdatable() override;
};

} // namespace QUORPackageTool::Resource
