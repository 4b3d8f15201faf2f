#include "quorpkg/workers/tls_profile_config.h"

#include "quorpkg/errcode.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <quor/tls_profile.h>

#include <algorithm>
#include <optional>
#include <tuple>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kServices[] = "services";
constexpr char kReloader[] = "reloader-relpath";
constexpr char kTemplate[] = "mustache-relpath";
constexpr char kCopiesRoot[] = "/usr/local/share/tls-profile.d/";
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kTemplateMode = 0644;
// The framework keeps one entry per service name, whoever wrote it.
constexpr char kHolders[] = "tls-profile";

using Holding = NameHolders::Holding;

// The framework lists the services that follow the profile, the system's among them.
NameHolders ServiceHolders()
{
    return NameHolders(kHolders, [](const std::string& name) -> std::optional<bool> {
        std::vector<std::string> names;
        if (quortls::APIProvider().list_services(names) != 0) {
            PKG_LOG(LOG_ERR, "Failed to list the TLS services");
            return std::nullopt;
        }
        return std::ranges::find(names, name) != names.end();
    });
}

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
        if (!MakeSystemFolder(CopiesDir(info))) {
            return false;
        }
        const std::string copy = CopiesDir(info) + '/' + name + suffix;
        if (!PublishTrustedFile(info, service[key].asString(), copy, mode)) {
            return false;
        }
        service[key] = copy;
    }
    return true;
}

std::vector<std::string> ServiceNames(const Json::Value& profile)
{
    std::vector<std::string> names;
    for (const Json::Value& service : util::Member(profile, kServices)) {
        names.push_back(util::TextMember(service, "service"));
    }
    return names;
}

bool Lists(const Json::Value& profile, const std::string& name)
{
    return std::ranges::count(ServiceNames(profile), name) != 0;
}

// Each service of the profile becomes the package's, unless one is another package's or stands in the
// framework unrecorded, as the system's do: then none does. Only where an older library, which recorded no
// holders, joined the service for the package, as its record lists, is one that stands taken up. Gives the
// names that were nobody's before, or nothing.
std::optional<std::vector<std::string>> ClaimServices(const ActionInfo& info, const Json::Value& profile,
                                                      const Json::Value& before, NameHolders& holders)
{
    const bool olderLibrary = SharedNames::OlderLibraryRan(info.GetPkgName(), kHolders);
    std::vector<std::string> fresh;
    for (const std::string& name : ServiceNames(profile)) {
        const bool nobodys = holders.Of(name, info.GetPkgName()) == Holding::kNone;
        if (!(nobodys && olderLibrary && Lists(before, name) ? holders.TakeUp(name, info.GetPkgName())
                                                             : holders.Claim(name, info.GetPkgName()))) {
            for (const std::string& taken : fresh) {
                holders.Leave(taken, info.GetPkgName());
            }
            return std::nullopt;
        }
        if (nobodys) {
            fresh.push_back(name);
        }
    }
    return fresh;
}

// The services of the record that are the package's: those that it holds, and where an older library joined
// them for it, those that nobody does.
Json::Value OwnServices(const ActionInfo& info, const Json::Value& own, const NameHolders& holders)
{
    const bool olderLibrary = SharedNames::OlderLibraryRan(info.GetPkgName(), kHolders);
    Json::Value profile = own;
    Json::Value& services = ResetList(profile, kServices);
    for (const Json::Value& service : util::Member(own, kServices)) {
        const Holding holding = holders.Of(util::TextMember(service, "service"), info.GetPkgName());
        if (holding == Holding::kOwn || (holding == Holding::kNone && olderLibrary)) {
            services.append(service);
        }
    }
    return profile;
}

// Held no longer than the joining, since the reloaders that run afterwards are the packages' programs.
bool JoinAsHolder(const ActionInfo& info, Json::Value& profile, const Json::Value& before)
{
    // First, so that a release after any failure takes no folder of the system's as an older library's.
    if (!SharedNames::Claim(SharedNames::kTlsCopies, info.GetPkgName(), "")) {
        return false;
    }
    NameHolders holders = ServiceHolders();
    const auto fresh = holders ? ClaimServices(info, profile, before, holders) : std::nullopt;
    if (!fresh) {
        return false;
    }
    if (!std::all_of(profile[kServices].begin(), profile[kServices].end(),
                     [&](Json::Value& service) {
                         return !service.isObject() || PublishServiceFiles(info, service);
                     }) ||
        quortls::APIProvider().join_framework(profile) == -1) {
        for (const std::string& name : *fresh) {
            holders.Leave(name, info.GetPkgName());
        }
        return false;
    }
    return true;
}

// The services of the record that the new profile no longer lists leave the framework, which would go on
// running their reloaders as root, with their configurations and root's copies of their files. Those that
// could not leave stay in the new record, for the next release.
bool LeaveDropped(const ActionInfo& info, const Json::Value& own, Json::Value& profile)
{
    NameHolders holders = ServiceHolders();
    if (!holders) {
        return false;
    }
    const Json::Value held = OwnServices(info, own, holders);
    Json::Value dropped = held;
    Json::Value& services = ResetList(dropped, kServices);
    for (const Json::Value& service : held[kServices]) {
        if (!Lists(profile, util::TextMember(service, "service"))) {
            services.append(service);
        }
    }
    if (services.empty()) {
        return true;
    }
    if (quortls::APIProvider().leave_framework(dropped) == -1) {
        PKG_LOG(LOG_ERR, "Failed to take the services that %s no longer lists out of the TLS framework",
                info.GetPkgName().c_str());
        for (const Json::Value& service : services) {
            profile[kServices].append(service);
        }
        return false;
    }
    bool removed = true;
    for (const std::string& name : ServiceNames(dropped)) {
        if (holders.Leave(name, info.GetPkgName()) && util::IsPlainName(name)) {
            for (const char* suffix : {".reloader", ".mustache"}) {
                const std::string copy = CopiesDir(info) + '/' + name + suffix;
                if (!UnlinkIfPresent(copy)) {
                    PKG_LOG(LOG_ERR, "Failed to unlink %s (%m)", copy.c_str());
                    removed = false;
                }
            }
        }
    }
    return removed;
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
    if (profile.isNull() || !JoinAsHolder(info, profile, own)) {
        return kWorkerFailed;
    }
    const bool left = LeaveDropped(info, own, profile);
    const quortls::APIProvider tls;
    tls.render_service_template();
    tls.execute_service_reloader();
    own = profile;
    return WorkerResult(left);
}

int TlsProfileConfig::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    if (info.GetActionType() == kTypeUpgrade) {
        return kWorkerOk;
    }
    NameHolders holders = ServiceHolders();
    const Json::Value services = holders ? OwnServices(info, own, holders) : Json::Value();
    if (!holders || quortls::APIProvider().leave_framework(services) == -1) {
        return kWorkerFailed;
    }
    for (const std::string& name : ServiceNames(services)) {
        holders.Leave(name, info.GetPkgName());
    }
    SharedNames::ReleaseMade(SharedNames::kTlsCopies, info.GetPkgName(), "", CopiesDir(info));
    return kWorkerOk;
}

TlsProfileConfig::~TlsProfileConfig() = default;

int TlsProfileConfig::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
