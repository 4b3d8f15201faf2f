/*
 * Gives a package's services their certificate configuration: a JSON file with the services and
 * their owner, an optional reloader program, and a registration through an external tool. Acquire
 * handles the reloader first, then checks the services, saves the file and registers the package.
 * Release and rollback undo this, except during an upgrade. The names held through SharedNames
 * tell what belongs to the package.
 */
#include "quorpkg/workers/cert_config.h"

#include "quorpkg/errcode.h"
#include "util/json.h"
#include "util/log.h"
#include "util/run.h"
#include "workers/shared_names.h"
#include "workers/worker_support.h"

#include <algorithm>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kFolder[] = "/usr/local/share/certificate.d/";
constexpr char kRegisterTool[] = "/usr/quor/bin/quorcrtregister";
constexpr char kUnregisterTool[] = "/usr/quor/bin/quorcrtunregister";
constexpr char kServices[] = "services";

bool InstallReloader(const ActionInfo& info, const std::string& relPath)
{
    // One that an earlier version installed goes: root would go on running it.
    if (relPath.empty()) {
        // Only kFailed counts as an error, so a package that never had a reloader passes too.
        return SharedNames::Release(SharedNames::kCertReloader, info.GetPkgName(), {}) !=
               SharedNames::Released::kFailed;
    }
    // Root runs the reloader whenever the certificate changes.
    constexpr mode_t kProgramMode = 0755;
    std::string source;
    const auto reloader = SharedNames::Claim(SharedNames::kCertReloader, info.GetPkgName(), {});
    // The claim is tested first, because the last condition takes the destination from it.
    if (!reloader || !TryMakeSystemFolder(kFolder) ||
        !QUOR::PkgUtils::ResolveRelPath(info.GetRootDir(), relPath, source) ||
        !PublishTrustedFile(info, source, reloader->Path(), kProgramMode)) {
        PKG_LOG_CORE(LOG_ERR, "Failed to install reloader %s", relPath.c_str());
        return false;
    }
    return true;
}

bool IsService(const Json::Value& service)
{
    return util::Member(service, "display_name").isString() &&
           util::Member(service, "display_name_i18n").isString() &&
           util::Member(service, "service").isString();
}

bool InstallConfig(const ActionInfo& info, const Json::Value& services)
{
    Json::Value config;
    config[kServices] = services;
    // A package without a user name of its own gets root as the owner.
    config["owner"] = info.GetPkgUserName().empty() ? "root" : info.GetPkgUserName();
    config["isPkg"] = true;
    const auto name = SharedNames::Claim(SharedNames::kCertConfig, info.GetPkgName(), {});
    return name && MakeSystemFolder(kFolder) &&
           (util::SaveJsonFile(name->Path(), config) || CORE_FAIL(CoreError::kWriteFailed));
}

bool ReleaseConfig(const ActionInfo& info)
{
    const std::string& package = info.GetPkgName();
    // What a refused acquire did not register is not the package's to unregister.
    if (SharedNames::Holds(SharedNames::kCertConfig, package, {}) &&
        util::RunTool(kUnregisterTool, {package}) != 0) {
        PKG_LOG(LOG_ERR, "Failed to unregister certificate for %s", package.c_str());
        QLIBC_SET_ERROR(CoreError::kRemoveFailed);
    }
    return SharedNames::Release(SharedNames::kCertConfig, package, {}) != SharedNames::Released::kFailed;
}

} // namespace

int CertConfig::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    if (!InstallReloader(info, util::StringMember(request, "reloader-relpath"))) {
        return kWorkerFailed;
    }

    const Json::Value services = ListMember(request, kServices);
    if (!services.isArray()) {
        PKG_LOG(LOG_ERR, "Bad services format");
        return kWorkerFailed;
    }
    if (services.empty()) {
        PKG_LOG(LOG_WARNING, "Empty list, skip installing certificate");
        // An upgrade whose new version lists no services ends up here. Release kept the old
        // config, so it has to go now.
        return WorkerResult(ReleaseConfig(info));
    }
    // Each entry is checked before the config is written, so one bad service leaves an existing
    // config as it was.
    if (!std::all_of(services.begin(), services.end(), IsService)) {
        PKG_LOG(LOG_ERR, "Bad service config for %s", info.GetPkgName().c_str());
        return BadField();
    }

    if (!InstallConfig(info, services)) {
        PKG_LOG_CORE(LOG_ERR, "Failed to install config");
        return kWorkerFailed;
    }
    // The tool is given only the package name, so the config is saved before it runs.
    if (util::RunTool(kRegisterTool, {info.GetPkgName()}) != 0) {
        PKG_LOG(LOG_ERR, "Failed to register certificate for %s", info.GetPkgName().c_str());
        return kWorkerFailed;
    }
    return kWorkerOk;
}

// The new version's acquire keeps what it asks for again and releases the rest, so an upgrade keeps all.
int CertConfig::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    if (info.GetActionType() == kTypeUpgrade) {
        return kWorkerOk;
    }
    // Released into a variable first, so that a failure here does not keep ReleaseConfig from
    // running.
    const bool reloaderGone = SharedNames::Release(SharedNames::kCertReloader, info.GetPkgName(), {}) !=
                              SharedNames::Released::kFailed;
    return WorkerResult(ReleaseConfig(info) && reloaderGone);
}

CertConfig::~CertConfig() = default;

int CertConfig::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                         WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
