/*
 * Connects a package's web APIs to the package's own daemon: libraries named by the descriptors go
 * into the daemon's preload list, and the daemon's socket path goes into the descriptors. Acquire
 * does nothing unless the request has both members. IsValidConfig must run first, as it sets
 * configPath_, which the later steps read. The descriptors are the published copies, so the
 * descriptor worker must have run before this one.
 */
#include "quorpkg/workers/webapi_desc_daemon.h"

#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"
#include "workers/shared_names.h"
#include "workers/worker_support.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <unistd.h>

namespace QUORPackageTool::Resource {
namespace {

using QUOR::PkgUtils::ResolveRelPath;

constexpr char kApis[] = "apis";
constexpr char kDaemon[] = "apidaemon";
constexpr char kAutoPreload[] = "auto_preload_webapi_libs";
constexpr char kPreloadLibs[] = "preload_libs";
constexpr char kSocketPath[] = "sock_path";
constexpr char kLib[] = "lib";
constexpr char kWebApiFolder[] = "/usr/quor/quorman/webapi/";
constexpr mode_t kDescriptorMode = 0644;

// The default argument is evaluated at the call, so the log shows the caller's line. The false
// result lets a check end in `|| Fail(...)`. errno is cleared once it has been logged, so that a
// later message does not report it again.
bool Fail(const std::string& message, int line = __builtin_LINE())
{
    if (errno == 0) {
        util::Log(LOG_ERR, "%s:%d (%d) %s", __FILE_NAME__, line, getpid(), message.c_str());
    } else {
        util::Log(LOG_ERR, "%s:%d (%d) %s [err: %m]", __FILE_NAME__, line, getpid(), message.c_str());
        errno = 0;
    }
    return false;
}

// Root's web API layer connects to the socket for the package's callers, so it must be one of the package's
// own: plain names below one of its folders.
bool IsOwnSocketPath(const std::string& package, const std::string& path)
{
    const PackagePaths tree = PackagePaths::Installed(package);
    const std::string trees[] = {tree.Target(), tree.Var(), tree.Tmp(), tree.Home(), tree.Etc()};
    const std::vector<std::string> names = util::Split(path, "/");
    // An absolute path splits into an empty first name followed by the others; "/v/app/s" gives
    // "", "v", "app", "s". The slash added to each root keeps "/v/app2/s" from counting as below
    // "/v/app".
    return names.front().empty() && std::all_of(names.begin() + 1, names.end(), util::IsPlainName) &&
           std::ranges::any_of(trees,
                               [&path](const std::string& root) { return path.starts_with(root + '/'); });
}

} // namespace

WebAPIDescDaemonPrivate::WebAPIDescDaemonPrivate(const ActionInfo& info, const Json::Value& request)
    : info_(info), request_(request)
{
}

// Nothing means that no usable value was given, which IsValidConfig refuses. An explicit false is
// valid and leaves the preload list as it is.
std::optional<bool> WebAPIDescDaemonPrivate::AutoPreload() const
{
    const Json::Value& daemon = request_[kDaemon];
    return util::HasMember(daemon, kAutoPreload) ? util::AsBool(daemon[kAutoPreload]) : std::nullopt;
}

// Built on the first call and kept for the later ones; an empty result is worked out again each
// time. As a set, it holds a descriptor that several APIs list only once.
const std::set<std::string>& WebAPIDescDaemonPrivate::Descriptors()
{
    if (!descriptors_.empty()) {
        return descriptors_;
    }
    // Another package's descriptor of the same name stays as that one wrote it.
    for (const Json::Value& api : request_[kApis]) {
        if (util::StringMember(api, "type") != "webapi") {
            continue;
        }
        // The descriptor worker has published each as a copy of root's, which is what the web API layer
        // reads.
        for (const std::string& relPath : StringsOf(api[kLib])) {
            const std::string name = util::BaseName(relPath);
            // The name must be plain to stay directly in the web API folder, and held by this
            // package. `relPath` must resolve too, but the resolved path is not used further.
            if (std::string path; util::IsPlainName(name) &&
                                  SharedNames::Holds(SharedNames::kWebApi, info_.GetPkgName(), name) &&
                                  ResolveRelPath(info_.GetRootDir(), relPath, path)) {
                // "lib/A.lib" in the payload stands for "/usr/quor/quorman/webapi/A.lib" here.
                descriptors_.insert(kWebApiFolder + name);
            }
        }
    }
    return descriptors_;
}

bool WebAPIDescDaemonPrivate::IsValidConfig()
{
    if (!request_[kApis].isArray()) {
        return Fail("apis is not array: " + util::ToCompactJson(request_[kApis]));
    }
    const std::string relPath = util::TextMember(request_[kDaemon], "daemon_config");
    if (!ResolveRelPath(info_.GetRootDir(), relPath, configPath_)) {
        return Fail("daemon_config is not valid" + relPath);
    }
    return AutoPreload().has_value() || Fail(std::string(kAutoPreload) + " not exist");
}

// The daemon's configuration speaks for the package's own account, but is read only from the payload.
std::optional<Json::Value> WebAPIDescDaemonPrivate::LoadConfig() const
{
    // Reads the file anew at each call, so ModifyLibFile sees what AppendAutoPreloadAPILibs has
    // saved. A refused read and text that does not parse both give nothing.
    const auto text = util::ReadFileWithin(info_.GetRootDir(), configPath_, kPackageFileLimit);
    return text ? util::ParseJson(*text) : std::nullopt;
}

bool WebAPIDescDaemonPrivate::AppendAutoPreloadAPILibs()
{
    // Loaded before the flag is tested, so an unreadable configuration fails even when nothing is
    // to be preloaded.
    auto config = LoadConfig();
    if (!config || !config->isObject()) {
        return Fail("cannot read config file: " + configPath_);
    }
    if (!AutoPreload().value_or(false)) {
        return true;
    }
    const std::vector<std::string> listed = StringsOf(util::Member(*config, kPreloadLibs));
    // The set merges and sorts: [b, a] in the file and a, c from the descriptors give [a, b, c].
    std::set<std::string> libraries(listed.begin(), listed.end());
    for (const std::string& path : Descriptors()) {
        // A descriptor that cannot be loaded becomes a null value without elements and adds
        // nothing; ModifyLibFile fails on it later.
        for (const Json::Value& api : util::LoadJsonFile(path).value_or(Json::Value())) {
            if (std::string library = util::TextMember(api, kLib); !library.empty()) {
                libraries.insert(std::move(library));
            }
        }
    }
    // An empty list is written only where the member already exists, so a configuration without
    // one is not given an empty one.
    if (!libraries.empty() || config->isMember(kPreloadLibs)) {
        (*config)[kPreloadLibs] = util::ToJsonArray(libraries);
    }
    return RewritePayloadJson(info_.GetRootDir(), configPath_, *config) ||
           Fail("cannot save config file: " + configPath_);
}

bool WebAPIDescDaemonPrivate::ModifyLibFile()
{
    const auto config = LoadConfig();
    if (!config) {
        return false;
    }
    const Json::Value& socketPath = util::Member(*config, kSocketPath);
    if (!socketPath.isString()) {
        return Fail(std::string("must exist ") + kSocketPath);
    }
    // Checked before the first descriptor is opened, so a refused path changes none of them.
    if (!IsOwnSocketPath(info_.GetPkgName(), socketPath.asString())) {
        return Fail(std::string(kSocketPath) +
                    " must lie in the package's own folders: " + socketPath.asString());
    }
    for (const std::string& path : Descriptors()) {
        auto descriptor = util::LoadJsonFile(path);
        if (!descriptor) {
            return Fail("open json failed : " + path);
        }
        for (Json::Value& api : *descriptor) {
            if (api.isObject()) {
                // Replaces any "socket" that the package wrote into the descriptor itself, so the
                // checked path is the one that counts.
                api["socket"] = socketPath;
            }
        }
        if (!util::SaveJsonFile(path, *descriptor, kDescriptorMode)) {
            return Fail("save json failed : " + path);
        }
    }
    return true;
}

int WebAPIDescDaemon::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    if (!util::HasMember(request, kApis) || !util::HasMember(request, kDaemon)) {
        return kWorkerOk;
    }
    WebAPIDescDaemonPrivate daemon(info, request);
    return WorkerResult(daemon.IsValidConfig() && daemon.AppendAutoPreloadAPILibs() &&
                        daemon.ModifyLibFile());
}

WebAPIDescDaemon::~WebAPIDescDaemon() = default;

int WebAPIDescDaemon::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

// The socket entries stand in copies that the descriptor worker removes, and the preload list is
// part of the payload, so there is nothing to take back.
int WebAPIDescDaemon::Release(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&)
{
    return kWorkerOk;
}

} // namespace QUORPackageTool::Resource
