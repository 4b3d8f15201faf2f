/*
 * Copies the plug-in programs that a package lists into event folders below /usr/local/plugin, and
 * removes them again. Acquire picks the entries of the worker's own timing, and Publish claims
 * their names, notes them in the worker's JSON and then copies the files. Release works from those
 * notes alone, not from the request, which is why Rollback can simply call it. The two workers at
 * the end differ only in the timing, which is both the filter for entries and the key of the list
 * in the JSON.
 */
#include "quorpkg/workers/sdk_plugin.h"

#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/shared_names.h"
#include "workers/worker_support.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kPluginRoot[] = "/usr/local/plugin/";
constexpr char kPlugins[] = "plugins";
constexpr char kDefaultTiming[] = "from_postinst_to_preuninst";
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kProgramMode = 0755;

// Every package's plug-ins for an event share its folder, which may lie in another event's: what is there and
// not a real folder is someone else's, and stays.
bool MakePluginFolder(const std::string& path)
{
    if (mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        PKG_LOG(LOG_ERR, "Failed to create %s (%m)", path.c_str());
        return CORE_FAIL(CoreError::kMkdirFailed);
    }
    // mkdir reports EEXIST for a file or a link as well, so the kind of what stands there is
    // checked afterwards.
    if (!util::IsRealDirectory(path)) {
        PKG_LOG(LOG_ERR, "Refused %s, it is no folder", path.c_str());
        return CORE_FAIL(CoreError::kMkdirFailed);
    }
    return true;
}

// Makes the folders from the outermost inwards, since mkdir makes one level at a time: "a/b/c"
// gives "a", "a/b" and then "a/b/c". The event must have passed Encode, which rules out dots and
// empty parts, so no prefix climbs out of the root.
bool MakeEventFolders(const std::string& event)
{
    for (auto slash = event.find('/'); slash != std::string::npos; slash = event.find('/', slash + 1)) {
        if (!MakePluginFolder(kPluginRoot + event.substr(0, slash))) {
            return false;
        }
    }
    return MakePluginFolder(kPluginRoot + event);
}

struct Plugin {
    std::string event;
    std::string source;
};

// Root runs the copies at every install of any package, so they come only from files of root's. All names
// are claimed at once, so that many plug-ins cost one save of the record.
bool Publish(const ActionInfo& info, const std::vector<Plugin>& plugins, Json::Value& items)
{
    std::vector<std::string> claimed;
    claimed.reserve(plugins.size());
    for (const auto& [event, source] : plugins) {
        claimed.push_back(event + '/' + util::BaseName(source));
    }
    const auto names = SharedNames::ClaimEach(SharedNames::kSdkPlugin, info.GetPkgName(), claimed);
    if (!names) {
        return false;
    }
    // Noted before the first copy, so that a rollback after a failed one finds every claimed name.
    // A name whose file was never made is released without error.
    for (const std::string& item : claimed) {
        items.append(item);
    }
    // ClaimEach returns one name for each item in the order given, so the same index fits both
    // lists.
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        if (!MakeEventFolders(plugins[i].event) ||
            !PublishTrustedFile(info, plugins[i].source, (*names)[i].Path(), kProgramMode)) {
            return false;
        }
    }
    return true;
}

// An older library recorded the plug-in's name in the record of the package alone, as the item itself.
bool UnpublishList(const ActionInfo& info, Json::Value& own, const std::string& key)
{
    if (!util::HasMember(own, key)) {
        return true;
    }
    // A list of another shape fails the release instead of passing for an empty one, which would
    // forget what was published.
    if (!own[key].isArray()) {
        return CORE_FAIL(CoreError::kBadField);
    }
    std::vector<std::pair<std::string, std::string>> made;
    for (const std::string& item : StringsOf(own[key])) {
        // The second path has no package name in it, as an older library made it. It is taken over
        // only where the record of shared names shows that such a library ran this worker for the
        // package.
        made.emplace_back(item, kPluginRoot + item);
    }
    const std::vector<std::string> kept =
        SharedNames::ReleaseEachMade(SharedNames::kSdkPlugin, info.GetPkgName(), made);
    // Items that could not be released stay in the list for a later try. If the record of shared
    // names cannot be saved, that is all of them.
    return ReleaseEach(own, key,
                       [&kept](const std::string& item) { return std::ranges::count(kept, item) == 0; });
}

} // namespace

int SDKPlugin::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    const Json::Value plugins = ListMember(request, kPlugins);
    if (!plugins.isArray()) {
        return BadField();
    }
    if (!MakePluginFolder(kPluginRoot)) {
        return kWorkerFailed;
    }
    const std::string timing = GetTargetTiming();
    Json::Value& items = util::MakeArray(util::MakeObject(own)[timing]);
    std::vector<Plugin> published;
    for (const Json::Value& plugin : plugins) {
        // Entries of the wrong shape or of the other timing are passed over without an error. One
        // that gives no timing counts as the default, so the install worker takes it.
        if (!util::Member(plugin, "event").isString() || !util::Member(plugin, "relpath").isString() ||
            util::StringMember(plugin, "timing", kDefaultTiming) != timing) {
            continue;
        }
        const std::string event = plugin["event"].asString();
        const auto source = ResolveEntryFile(info, plugin);
        // "/plugin" stands in for a file name, so that this tests the event alone. Without it one
        // bad event, such as "a.b", would make ClaimEach refuse the whole list.
        if (!SharedNames::Encode(SharedNames::kSdkPlugin, info.GetPkgName(), event + "/plugin")) {
            PKG_LOG(LOG_ERR, "Illegal event %s, ignore it", event.c_str());
            continue;
        }
        if (source) {
            published.push_back({event, *source});
        }
    }
    return WorkerResult(Publish(info, published, items));
}

int SDKPlugin::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    const std::string timing = GetTargetTiming();
    // Older records have one list, from the time when all plug-ins had the default timing.
    return WorkerResult(UnpublishList(info, own, timing) &&
                        (timing != kDefaultTiming || UnpublishList(info, own, kPlugins)));
}

SDKPlugin::~SDKPlugin() = default;

int SDKPlugin::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                        WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

// Must stay equal to kDefaultTiming, or Release would no longer look at the older "plugins" list.
const char SDKPluginInstallWorker::strTargetTiming[] = "from_postinst_to_preuninst";

SDKPluginInstallWorker::~SDKPluginInstallWorker() = default;

std::string SDKPluginInstallWorker::GetTargetTiming()
{
    return strTargetTiming;
}

// Also the key of the list in the package's record: with another value, Release would not find
// what was noted under this one.
const char SDKPluginStartupWorker::strTargetTiming[] = "from_startup_to_halt";

SDKPluginStartupWorker::~SDKPluginStartupWorker() = default;

std::string SDKPluginStartupWorker::GetTargetTiming()
{
    return strTargetTiming;
}

} // namespace QUORPackageTool::Resource
