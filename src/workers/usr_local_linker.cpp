#include "quorpkg/workers/usr_local_linker.h"

#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <algorithm>

namespace QUORPackageTool::Resource {
namespace {

constexpr const char* kKinds[] = {"bin", "lib", "etc"};
constexpr char kLinks[] = "links";

std::string LinkFolder(const char* kind)
{
    return std::string("/usr/local/") + kind;
}

bool LiesInLinkFolder(const std::string& path)
{
    return std::ranges::any_of(kKinds, [&path](const char* kind) {
        const std::string prefix = LinkFolder(kind) + '/';
        return path.starts_with(prefix) && util::IsPlainName(path.substr(prefix.size()));
    });
}

bool CreateLinks(const std::string& root, const char* kind, const Json::Value& patterns, Json::Value& links)
{
    if (!patterns.isArray()) {
        return CORE_FAIL(CoreError::kBadField);
    }
    const std::string folder = LinkFolder(kind);
    return patterns.empty() || (MakeSystemFolder(folder) && LinkMatches(root, patterns, folder, links));
}

} // namespace

int UsrLocalLinker::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    Json::Value& links = ResetList(own, kLinks);
    for (const char* kind : kKinds) {
        if (!CreateLinks(info.GetRootDir(), kind, ListMember(request, kind), links)) {
            return kWorkerFailed;
        }
    }
    return kWorkerOk;
}

int UsrLocalLinker::Release(const ActionInfo&, const Json::Value&, Json::Value& own, WorkerResp&)
{
    return WorkerResult(RemoveRecordedFiles(own, kLinks, {}, LiesInLinkFolder));
}

UsrLocalLinker::~UsrLocalLinker() = default;

int UsrLocalLinker::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                             WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
