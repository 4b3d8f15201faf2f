#pragma once

#include "quorpkg/export.h"

#include <quor/pkg_utils.h>

namespace QUORPackageTool::Resource {

using QUOR::PkgUtils::ActionInfo;
using QUOR::PkgUtils::kWorkerFailed;
using QUOR::PkgUtils::kWorkerOk;
using QUOR::PkgUtils::WorkerResp;

/// The base of the built-in workers. Unless a worker says otherwise, its rollback is its release, it is not
/// updatable, and its update is a release followed by an acquire.
class QUORPKG_API Worker : public QUOR::PkgUtils::IWorker {
public:
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
};

/// A worker that can be updated without a gap: its update is a second acquire, with no release before it.
class QUORPKG_API ReacquiringWorker : public Worker {
public:
    bool IsUpdatable() override { return true; }
    bool Update(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

/// A worker whose work stays: its release and its rollback do nothing, and succeed.
class QUORPKG_API AcquireOnlyWorker : public Worker {
public:
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
