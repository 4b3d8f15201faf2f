#pragma once

#include "quorpkg/workers/worker.h"

namespace QUORPackageTool::Resource {

/// "usr-local-linker": links what the glob patterns under "bin", "lib" and "etc" match in the payload into
/// the folders of those names in /usr/local. A package that the maker did not sign links root's copies of its
/// files.
class QUORPKG_API UsrLocalLinker : public QUOR::PkgUtils::IWorker {
public:
    ~UsrLocalLinker() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
