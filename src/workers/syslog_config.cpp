#include "quorpkg/workers/syslog_config.h"

#include "util/json.h"
#include "util/log.h"
#include "workers/shared_names.h"
#include "workers/worker_support.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kPatternDb[] = "patterndb-relpath";
constexpr char kPatternIncludes[] = "patterninc";
constexpr char kLogRotate[] = "logrotate-relpath";

constexpr std::pair<const char*, Json::ValueType> kFieldTypes[] = {
    {kPatternDb, Json::stringValue},
    {kPatternIncludes, Json::arrayValue},
    {kLogRotate, Json::stringValue},
};

// The folder that each include names.
std::string IncludeFolder(const Json::Value& entry)
{
    return util::StringMember(entry, "target-dir");
}

bool Publish(const ActionInfo& info, const Json::Value& relPath, const std::string& destination)
{
    std::string source;
    if (!QUOR::PkgUtils::ResolveRelPath(info.GetRootDir(), relPath.asString(), source)) {
        PKG_LOG_CORE(LOG_ERR, "Illegal path, RootDir: %s, relpath: %s, fulpath: %s",
                     info.GetRootDir().c_str(), relPath.asCString(), source.c_str());
        return false;
    }
    // syslog-ng and logrotate run as root and obey these files: a rotation file runs its scripts as root.
    if (!PublishTrustedFile(info, source, destination)) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "copy failed, fulpath: %s, lnkpath: %s", source.c_str(),
                           destination.c_str());
        return false;
    }
    return true;
}

SharedNames::Released Let(const ActionInfo& info, SharedNames::Kind kind, const std::string& item = {})
{
    return SharedNames::Release(kind, info.GetPkgName(), item);
}

// A file that is not published is let go at once: an include that fails is skipped, not rolled back.
bool InstallFile(const ActionInfo& info, const Json::Value& relPath, SharedNames::Kind kind,
                 const std::string& item = {})
{
    const auto name = SharedNames::Claim(kind, info.GetPkgName(), item);
    if (name && Publish(info, relPath, name->Path())) {
        return true;
    }
    if (name) {
        Let(info, kind, item);
    }
    return false;
}

} // namespace

int SyslogConfig::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    for (const auto& [key, type] : kFieldTypes) {
        if (util::HasMember(request, key) && request[key].type() != type) {
            PKG_LOG(LOG_ERR, "Illegal field %s", key);
            return BadField();
        }
    }

    bool changed = util::HasMember(request, kPatternDb);
    if (changed && !InstallFile(info, request[kPatternDb], SharedNames::kPatternDb)) {
        return kWorkerFailed;
    }
    for (const Json::Value& entry : util::Member(request, kPatternIncludes)) {
        const Json::Value& source = util::Member(entry, "conf-relpath");
        if (source.isString() &&
            InstallFile(info, source, SharedNames::kPatternInclude, IncludeFolder(entry))) {
            changed = true;
        }
    }
    if (changed && !ReloadLogger()) {
        return kWorkerFailed;
    }
    return WorkerResult(!util::HasMember(request, kLogRotate) ||
                        InstallFile(info, request[kLogRotate], SharedNames::kLogRotate));
}

int SyslogConfig::Release(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    std::vector<SharedNames::Released> patterns = {Let(info, SharedNames::kPatternDb)};
    for (const Json::Value& entry : util::Member(request, kPatternIncludes)) {
        patterns.push_back(Let(info, SharedNames::kPatternInclude, IncludeFolder(entry)));
    }
    // The logger keeps what it loaded until it reloads, also after a removal that failed half way.
    const bool changed = std::ranges::any_of(
        patterns, [](SharedNames::Released released) { return released != SharedNames::Released::kNothing; });
    if (changed && !ReloadLogger()) {
        return kWorkerFailed;
    }
    return WorkerResult(std::ranges::find(patterns, SharedNames::Released::kFailed) == patterns.end() &&
                        Let(info, SharedNames::kLogRotate) != SharedNames::Released::kFailed);
}

SyslogConfig::~SyslogConfig() = default;

int SyslogConfig::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                           WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
