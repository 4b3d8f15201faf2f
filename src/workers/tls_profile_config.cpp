#include "quorpkg/workers/tls_profile_config.h"

#include "quorpkg/errcode.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <quor/tls_profile.h>

#include <algorithm>
#include <tuple>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kServices[] = "services";
constexpr char kReloader[] = "reloader-relpath";
constexpr char kTemplate[] = "mustache-relpath";
constexpr char kCopiesRoot[] = "/usr/local/share/tls-profile.d/";
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kTemplateMode = 0644;

// Replaces the service's member `relKey`, when it has one, by the absolute path under `key`.
bool MakeAbsolute(const std::string& root, Json::Value& service, const char* relKey, const char* key)
{
    Json::Value relPath;
    if (!service.removeMember(relKey, &relPath)) {
        return true;
    }
    if (!relPath.isString()) {
        return false;
    }
    std::string path;
    if (!QUOR::PkgUtils::ResolveRelPath(root, relPath.asString(), path)) {
        PKG_LOG(LOG_ERR, "Illegal path, RootDir: %s, relpath: %s, fulpath: %s ", root.c_str(),
                relPath.asCString(), path.c_str());
        return false;
    }
    service[key] = path;
    return true;
}

bool ResolveService(const std::string& root, Json::Value& service)
{
    if (!service.isObject()) {
        return service.isNull();
    }
    if (service.isMember(kReloader) && !service[kReloader].isString()) {
        PKG_LOG(LOG_ERR, "Invalid reloader-relpath field. %s", util::TextMember(service, "service").c_str());
        return false;
    }
    return MakeAbsolute(root, service, kReloader, "reloader-path") &&
           MakeAbsolute(root, service, kTemplate, "mustache-path");
}

std::string CopiesDir(const ActionInfo& info)
{
    return kCopiesRoot + info.GetPkgName();
}

// The framework renders the template into a service's configuration and runs the reloader as root, whenever
// the profile changes, so it is given copies of root's files, not the package's own paths.
bool PublishServiceFiles(const ActionInfo& info, Json::Value& service)
{
    for (const auto& [key, suffix, mode] : {std::tuple("reloader-path", ".reloader", kProgramMode),
                                            std::tuple("mustache-path", ".mustache", kTemplateMode)}) {
        if (!util::Member(service, key).isString()) {
            continue;
        }
        const std::string name = util::TextMember(service, "service");
        if (!util::IsPlainName(name)) {
            PKG_LOG(LOG_ERR, "Invalid service name %s", name.c_str());
            return false;
        }
        const std::string copy = CopiesDir(info) + '/' + name + suffix;
        if (!MakeSystemFolder(CopiesDir(info)) ||
            !PublishTrustedFile(info, service[key].asString(), copy, mode)) {
            return false;
        }
        service[key] = copy;
    }
    return true;
}

} // namespace

Json::Value relpath_to_realpath(const ActionInfo& info, const Json::Value& request)
{
    Json::Value profile;
    profile["system-service"] = false;
    profile[kServices] = Json::arrayValue;
    for (const Json::Value& service : util::Member(request, kServices)) {
        if (!ResolveService(info.GetRootDir(), profile[kServices].append(service))) {
            return {};
        }
    }
    return profile;
}

int TlsProfileConfig::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                              WorkerResp&)
{
    Json::Value profile = relpath_to_realpath(info, request);
    if (profile.isNull() ||
        !std::all_of(profile[kServices].begin(), profile[kServices].end(), [&](Json::Value& service) {
            return !service.isObject() || PublishServiceFiles(info, service);
        })) {
        return kWorkerFailed;
    }
    const quortls::APIProvider tls;
    if (tls.join_framework(profile) == -1) {
        return kWorkerFailed;
    }
    tls.render_service_template();
    tls.execute_service_reloader();
    own = profile;
    return kWorkerOk;
}

int TlsProfileConfig::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    if (info.GetActionType() == kTypeUpgrade) {
        return kWorkerOk;
    }
    if (quortls::APIProvider().leave_framework(own) == -1) {
        return kWorkerFailed;
    }
    if (!RemoveSubfolder(kCopiesRoot, info.GetPkgName())) {
        PKG_LOG(LOG_ERR, "Failed to remove %s (%m)", CopiesDir(info).c_str());
    }
    return kWorkerOk;
}

TlsProfileConfig::~TlsProfileConfig() = default;

int TlsProfileConfig::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
