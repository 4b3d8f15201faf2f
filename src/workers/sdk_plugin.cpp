#include "quorpkg/workers/sdk_plugin.h"

#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kPluginRoot[] = "/usr/local/plugin/";
constexpr char kPlugins[] = "plugins";
constexpr char kDefaultTiming[] = "from_postinst_to_preuninst";
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kProgramMode = 0755;
// Every package's plug-ins for an event share one folder.
constexpr char kHolders[] = "sdk-plugin";

// Moves aside whatever is not a real folder, so that no link leads out of the tree.
bool RemoveInvalidPluginFolder(const std::string& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        PKG_LOG(LOG_ERR, "stat %s failed [%m]", path.c_str());
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        return true;
    }
    PKG_LOG(LOG_ERR, "Renaming invalid plugin folder %s", path.c_str());
    return std::rename(path.c_str(), (path + ".bak").c_str()) == 0;
}

bool CreatePluginFolder(const std::string& path)
{
    if (!RemoveInvalidPluginFolder(path)) {
        PKG_LOG(LOG_ERR, "Failed to remove invalid plugin folder %s", path.c_str());
        return false;
    }
    if (mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        PKG_LOG(LOG_ERR, "Failed to create %s (%m)", path.c_str());
        return CORE_FAIL(CoreError::kMkdirFailed);
    }
    if (chmod(path.c_str(), kFolderMode) != 0) {
        PKG_LOG(LOG_EMERG, "chmod error %s: %m", path.c_str());
    }
    return true;
}

bool PreparePluginPath(const std::string& event, const std::string& source, std::string& destination)
{
    for (auto slash = event.find('/'); slash != std::string::npos; slash = event.find('/', slash + 1)) {
        if (!CreatePluginFolder(kPluginRoot + event.substr(0, slash))) {
            return false;
        }
    }
    const std::string folder = kPluginRoot + event;
    destination = folder + '/' + util::BaseName(source);
    return CreatePluginFolder(folder);
}

// Without a dot no event climbs out of the tree, or is taken for something that was moved aside.
bool IsEventName(const std::string& event)
{
    return event.find('.') == std::string::npos && event.find('\0') == std::string::npos;
}

} // namespace

int SDKPlugin::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    const Json::Value plugins = ListMember(request, kPlugins);
    if (!plugins.isArray()) {
        return BadField();
    }
    NameHolders holders(kHolders);
    if (!holders || !CreatePluginFolder(kPluginRoot)) {
        return kWorkerFailed;
    }
    const std::string timing = GetTargetTiming();
    for (const Json::Value& plugin : plugins) {
        if (!util::Member(plugin, "event").isString() || !util::Member(plugin, "relpath").isString() ||
            util::StringMember(plugin, "timing", kDefaultTiming) != timing) {
            continue;
        }
        const std::string event = plugin["event"].asString();
        if (!IsEventName(event)) {
            PKG_LOG(LOG_ERR, "Illegal event %s, ignore it", event.c_str());
            continue;
        }
        const auto source = ResolveEntryFile(info, plugin);
        if (!source) {
            continue;
        }
        std::string destination;
        // Root runs the copy at every install of any package, so it comes only from a file of root's.
        if (!PreparePluginPath(event, *source, destination)) {
            return kWorkerFailed;
        }
        const std::string name = destination.substr(sizeof kPluginRoot - 1);
        const bool fresh = holders.Of(name, info.GetPkgName()) == NameHolders::Holding::kNone;
        if (!holders.Claim(name, info.GetPkgName())) {
            return kWorkerFailed;
        }
        if (!PublishTrustedFile(info, *source, destination, kProgramMode)) {
            if (fresh) {
                holders.Leave(name, info.GetPkgName());
            }
            return kWorkerFailed;
        }
        util::MakeArray(util::MakeObject(own)[timing]).append(name);
    }
    return kWorkerOk;
}

int SDKPlugin::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    const std::string timing = GetTargetTiming();
    NameHolders holders(kHolders);
    const auto isOwn = [&](const std::string& name) { return holders.Leave(name, info.GetPkgName()); };
    // Older records have one list, from the time when all plug-ins had the default timing.
    return WorkerResult(holders && RemoveRecordedFiles(own, timing, kPluginRoot, isOwn) &&
                        (timing != kDefaultTiming || RemoveRecordedFiles(own, kPlugins, kPluginRoot, isOwn)));
}

SDKPlugin::~SDKPlugin() = default;

int SDKPlugin::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                        WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

const char SDKPluginInstallWorker::strTargetTiming[] = "from_postinst_to_preuninst";

SDKPluginInstallWorker::~SDKPluginInstallWorker() = default;

std::string SDKPluginInstallWorker::GetTargetTiming()
{
    return strTargetTiming;
}

const char SDKPluginStartupWorker::strTargetTiming[] = "from_startup_to_halt";

SDKPluginStartupWorker::~SDKPluginStartupWorker() = default;

std::string SDKPluginStartupWorker::GetTargetTiming()
{
    return strTargetTiming;
}

} // namespace QUORPackageTool::Resource
