#include "quorpkg/workers/syslog_config.h"

#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "workers/worker_support.h"

#include <optional>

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

std::string PatternDbPath(const ActionInfo& info)
{
    return "/usr/local/etc/syslog-ng/patterndb.d/" + info.GetPkgName() + ".conf";
}

std::string LogRotatePath(const ActionInfo& info)
{
    return "/usr/local/etc/logrotate.d/" + info.GetPkgName();
}

// Nothing for an entry whose "target-dir" is missing or would leave the include folder.
std::optional<std::string> IncludePath(const ActionInfo& info, const Json::Value& entry)
{
    const Json::Value& targetDir = util::Member(entry, "target-dir");
    if (!targetDir.isString()) {
        return std::nullopt;
    }
    const std::string dir = targetDir.asString();
    if (dir.starts_with('/') || util::Contains("/" + dir + "/", "/../") ||
        dir.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return "/usr/local/etc/syslog-ng/patterndb.d/include/" + dir + "/" + info.GetPkgName();
}

bool InstallFile(const ActionInfo& info, const Json::Value& relPath, const std::string& destination)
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
    if (changed && !InstallFile(info, request[kPatternDb], PatternDbPath(info))) {
        return kWorkerFailed;
    }
    for (const Json::Value& entry : util::Member(request, kPatternIncludes)) {
        const Json::Value& source = util::Member(entry, "conf-relpath");
        if (const auto path = IncludePath(info, entry);
            path && source.isString() && InstallFile(info, source, *path)) {
            changed = true;
        }
    }
    if (changed && !ReloadLogger()) {
        return kWorkerFailed;
    }
    return WorkerResult(!util::HasMember(request, kLogRotate) ||
                        InstallFile(info, request[kLogRotate], LogRotatePath(info)));
}

int SyslogConfig::Release(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    bool changed = util::HasMember(request, kPatternDb) && RemoveInstalledFile(PatternDbPath(info));
    for (const Json::Value& entry : util::Member(request, kPatternIncludes)) {
        if (const auto path = IncludePath(info, entry); path && RemoveInstalledFile(*path)) {
            changed = true;
        }
    }
    if (changed && !ReloadLogger()) {
        return kWorkerFailed;
    }
    if (util::HasMember(request, kLogRotate)) {
        RemoveInstalledFile(LogRotatePath(info));
    }
    return kWorkerOk;
}

SyslogConfig::~SyslogConfig() = default;

int SyslogConfig::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                           WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
