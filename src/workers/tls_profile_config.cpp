#include "quorpkg/workers/tls_profile_config.h"

#include "quorpkg/errcode.h"
#include "util/json.h"
#include "util/log.h"
#include "workers/worker_support.h"

#include <quor/tls_profile.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kServices[] = "services";
constexpr char kReloader[] = "reloader-relpath";
constexpr char kTemplate[] = "mustache-relpath";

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
    const Json::Value profile = relpath_to_realpath(info, request);
    const quortls::APIProvider tls;
    if (profile.isNull() || tls.join_framework(profile) == -1) {
        return kWorkerFailed;
    }
    tls.render_service_template();
    tls.execute_service_reloader();
    own = profile;
    return kWorkerOk;
}

int TlsProfileConfig::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    return WorkerResult(info.GetActionType() == kTypeUpgrade ||
                        quortls::APIProvider().leave_framework(own) != -1);
}

TlsProfileConfig::~TlsProfileConfig() = default;

int TlsProfileConfig::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
