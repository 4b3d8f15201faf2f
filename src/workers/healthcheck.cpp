#include "quorpkg/workers/healthcheck.h"

#include "workers/worker_support.h"

namespace QUORPackageTool::Resource {
namespace {

constexpr char kLinkFolder[] = "/usr/local/share/healthcheck";
// Stored records name the copies so, from the time when they were links.
constexpr char kLinks[] = "links";

} // namespace

int HealthCheck::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                         WorkerResp& resp)
{
    Json::Value& links = ResetList(own, kLinks);
    const Json::Value patterns = ListMember(request, "conf");
    if (!patterns.isArray()) {
        return BadField();
    }
    if (patterns.empty()) {
        return kWorkerOk;
    }
    // Root's checks obey these files, so they get copies that the package's account cannot change.
    return WorkerResult(MakeSystemFolder(kLinkFolder) &&
                        PublishMatches(info, patterns, SharedNames::kHealthCheck, links, resp));
}

int HealthCheck::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    return WorkerResult(
        RemoveEntryFiles(info, own, kLinks, SharedNames::kHealthCheck, kLinkFolder + std::string("/")));
}

HealthCheck::~HealthCheck() = default;

int HealthCheck::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                          WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
