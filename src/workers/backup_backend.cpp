#include "quorpkg/workers/backup_backend.h"

#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <optional>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kConfigs[] = "configs";
constexpr char kFolder[] = "/usr/local/share/quorbackup";

std::string InstalledPath(const std::string& name)
{
    return std::string(kFolder) + '/' + name;
}

// Nothing for an entry that is to be skipped.
std::optional<std::string> SourceOf(const ActionInfo& info, const Json::Value& config)
{
    const Json::Value& relPath = util::Member(config, "relpath");
    if (!relPath.isString()) {
        return std::nullopt;
    }
    std::string source;
    if (!QUOR::PkgUtils::ResolveRelPath(info.GetRootDir(), relPath.asString(), source)) {
        PKG_LOG_CORE(LOG_ERR, "Illegal path %s, ignore it", relPath.asCString());
        return std::nullopt;
    }
    return source.ends_with(".conf") ? std::optional(source) : std::nullopt;
}

} // namespace

int BackupBackend::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    const Json::Value configs = ListMember(request, kConfigs);
    if (!configs.isArray()) {
        return BadField();
    }
    if (configs.empty()) {
        return kWorkerOk;
    }
    if (!MakeSystemFolder(kFolder)) {
        return kWorkerFailed;
    }

    Json::Value& installed = util::MakeObject(own)[kConfigs] = Json::arrayValue;
    for (const Json::Value& config : configs) {
        const auto source = SourceOf(info, config);
        if (!source) {
            continue;
        }
        const std::string name = info.GetPkgName() + '-' + util::BaseName(*source);
        if (!InstallResolvedFile(*source, InstalledPath(name))) {
            return kWorkerFailed;
        }
        installed.append(name);
    }
    return kWorkerOk;
}

int BackupBackend::Release(const ActionInfo&, const Json::Value&, Json::Value& own, WorkerResp&)
{
    return WorkerResult(RemoveRecordedFiles(own, kConfigs, InstalledPath(""), util::IsPlainName));
}

} // namespace QUORPackageTool::Resource
