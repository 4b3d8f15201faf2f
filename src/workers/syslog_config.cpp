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

enum class Installed {
    kDone,
    kSkipped, ///< logged: no name can carry it, or its file could not be published
    kRefused, ///< logged: the name is the system's or another's
};

// A file that is not published is let go at once: an include that fails is skipped, not rolled back.
Installed Install(const ActionInfo& info, const Json::Value& relPath, SharedNames::Kind kind,
                  const std::string& item = {})
{
    const auto name = SharedNames::Claim(kind, info.GetPkgName(), item);
    if (!name) {
        return QLIBCErrGet() == CoreError::kKeyExists ? Installed::kRefused : Installed::kSkipped;
    }
    if (Publish(info, relPath, name->Path())) {
        return Installed::kDone;
    }
    Let(info, kind, item);
    return Installed::kSkipped;
}

bool InstallFile(const ActionInfo& info, const Json::Value& relPath, SharedNames::Kind kind)
{
    return Install(info, relPath, kind) == Installed::kDone;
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
        const Installed installed =
            source.isString() ? Install(info, source, SharedNames::kPatternInclude, IncludeFolder(entry))
                              : Installed::kSkipped;
        // Another's include in the package's place would pass for the package's own.
        if (installed == Installed::kRefused) {
            return kWorkerFailed;
        }
        changed = changed || installed == Installed::kDone;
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
