/*
 * Publishes a package's logger configuration and event files into the system's logger folders,
 * then regenerates the logger's configuration and reloads it. Acquire validates the request,
 * refuses a name the system itself already uses, claims both shared names and only then copies
 * files. Release gives both files back and runs the same generate and reload steps, so the logger
 * forgets the package. Both installed files are named after the package.
 */
#include "quorpkg/workers/quorlog.h"

#include "util/json.h"
#include "util/log.h"
#include "util/run.h"
#include "workers/worker_support.h"

#include <quor/file.h>

#include <utility>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kApp[] = "app";
constexpr char kConfig[] = "config";
constexpr char kEvent[] = "event";

constexpr char kConfigFolder[] = "/usr/local/share/quorlog/configs/";
constexpr char kEventFolder[] = "/usr/local/share/quorlog/events/";
constexpr char kSystemConfigFolder[] = "/usr/quor/share/quorlog/configs/";

// The tests run from the outside in, because JsonCpp's isMember may only be asked of an object or
// null. For example, {"app": {"config": "a"}} gets past the object test and fails for want of
// "event". Acquire relies on this when it calls asString on both fields.
bool IsValidRequest(const Json::Value& request)
{
    const Json::Value& app = util::Member(request, kApp);
    if (!util::HasMember(request, kApp)) {
        PKG_LOG(LOG_ERR, "required fields: %s", kApp);
    } else if (!app.isObject()) {
        PKG_LOG(LOG_ERR, "field type should be object: %s", kApp);
    } else if (!app.isMember(kConfig) || !app.isMember(kEvent)) {
        PKG_LOG(LOG_ERR, "required fields: %s, %s", kConfig, kEvent);
    } else if (!app[kConfig].isString() || !app[kEvent].isString()) {
        PKG_LOG(LOG_ERR, "field type should be string: %s, %s", kConfig, kEvent);
    } else {
        return true;
    }
    return false;
}

} // namespace

// The configuration generator runs as root and obeys these files.
bool InstallRelConfigFile(const ActionInfo& info, const std::string& relPath, const std::string& destination)
{
    std::string source;
    if (!ResolvePayloadFile(info, relPath, source)) {
        return false;
    }
    if (!PublishTrustedFile(info, source, destination)) {
        PKG_LOG_CORE(LOG_ERR, "InstallConfigFile failed, strSrcAbsPath: %s, strDstPath: %s.", source.c_str(),
                     destination.c_str());
        return false;
    }
    return true;
}

namespace {

// Claiming and releasing both walk this table, so a kind added here is covered by both. Acquire
// names the destination folders itself and must agree with it.
const std::pair<SharedNames::Kind, const char*> kFiles[] = {{SharedNames::kLoggerConfig, kConfigFolder},
                                                            {SharedNames::kLoggerEvents, kEventFolder}};

// Both names are claimed, even when one is refused, so that a release after a failure takes neither from the
// system as an older library's.
bool ClaimNames(const ActionInfo& info)
{
    bool claimed = true;
    for (const auto& [kind, folder] : kFiles) {
        // Claim stands to the left of && so that it runs even when claimed is already false. If
        // the first name is refused and the second granted, the second is still claimed and the
        // result is false.
        claimed = SharedNames::Claim(kind, info.GetPkgName(), "").has_value() && claimed;
    }
    return claimed;
}

bool GenerateLoggerConfig()
{
    if (util::RunTool("/usr/quor/sbin/quorlogconfgen") < 0) {
        PKG_LOG_CORE(LOG_ERR, "quorlogconfgen failed");
        return false;
    }
    return true;
}

} // namespace

int Quorlog::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    if (!IsValidRequest(request)) {
        return BadField();
    }
    const std::string& name = info.GetPkgName();
    // This is checked before any claim or copy, so a conflict returns with nothing changed.
    if (QLIBCFileExist(kSystemConfigFolder + name)) {
        PKG_LOG(LOG_ERR, "conflict with app in QVX: %s", name.c_str());
        return kWorkerFailed;
    }
    const Json::Value& app = request[kApp];
    // The chain stops at the first failure, and its order carries meaning: names before files,
    // files before the generator that reads them, generator before the reload. If the event file
    // fails, the configuration file is already in place but the generator has not run; Release
    // removes what was published.
    return WorkerResult(ClaimNames(info) && TryMakeSystemFolder(kConfigFolder) &&
                        TryMakeSystemFolder(kEventFolder) &&
                        InstallRelConfigFile(info, app[kConfig].asString(), kConfigFolder + name) &&
                        InstallRelConfigFile(info, app[kEvent].asString(), kEventFolder + name) &&
                        GenerateLoggerConfig() && ReloadLogger());
}

int Quorlog::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    // Both files go before the generator runs, so its output no longer includes them. Failures
    // along the way do not change the result.
    for (const auto& [kind, folder] : kFiles) {
        SharedNames::ReleaseMade(kind, info.GetPkgName(), "", folder + info.GetPkgName());
    }
    GenerateLoggerConfig();
    ReloadLogger();
    return kWorkerOk;
}

Quorlog::~Quorlog() = default;

int Quorlog::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
