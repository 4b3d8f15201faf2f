#include "quorpkg/workers/userdata_collector.h"

#include "util/json.h"
#include "util/log.h"
#include "workers/worker_support.h"

#include <quor/fileop.h>

namespace QUORPackageTool::Resource {
namespace {

using namespace QUOR::PkgUtils;

constexpr char kConfigs[] = "configs";
constexpr char kDir[] = "dir";
constexpr char kConf[] = "conf";
constexpr char kBin[] = "bin";

constexpr char kConfigFolder[] = "/usr/quor/etc/user.data.pkg.conf";
constexpr char kProgramFolder[] = "/usr/quor/bin/user.data.collector";
// The collector runs the program as root, after the configuration that names it.
constexpr mode_t kProgramMode = 0755;
constexpr char kHolders[] = "userdata-collector";

bool CheckAndCreateDir(const std::string& dir)
{
    // The collector runs as root what these folders hold.
    return TryMakeSystemFolder(dir);
}

// The names of a pair are the package's choice, in folders that every package shares.
std::string HeldName(const char* key, const Json::Value& name)
{
    return key + ('/' + util::AsString(name).value_or(""));
}

// The two destinations need not exist, which ResolveRelPath would demand.
bool GetCollectorConfPath(const Json::Value& name, std::string& path)
{
    const auto text = util::AsString(name);
    if (!text || !IsLegalRelPath(kConfigFolder, *text)) {
        PKG_LOG(LOG_ERR, "path is not legal with file (%s), %m", text.value_or("").c_str());
        PKG_LOG(LOG_ERR, "Failed to get conf path for file (%s)", text.value_or("").c_str());
        return false;
    }
    path = kConfigFolder + ('/' + *text);
    return true;
}

bool GetCollectorProgramPath(const Json::Value& name, std::string& path)
{
    const auto text = util::AsString(name);
    if (!text || !IsLegalRelPath(kProgramFolder, *text)) {
        PKG_LOG(LOG_ERR, "path is not legal %s %s, %m", kProgramFolder, text.value_or("").c_str());
        return false;
    }
    path = kProgramFolder + ('/' + *text);
    return true;
}

int InstallList(const ActionInfo& info, const Json::Value& entries, Json::Value& own)
{
    if (!entries.isArray()) {
        return BadField();
    }
    if (entries.empty()) {
        return kWorkerOk;
    }
    return WorkerResult(CheckAndCreateDir(kConfigFolder) &&
                        InstallEntryFiles(info, entries, kConfigFolder, ResetList(own, kConfigs)));
}

bool ResolveSource(const ActionInfo& info, const Json::Value& dir, const Json::Value& name,
                   std::string& source)
{
    if (!ResolveRelPath(info.GetRootDir(), dir.asString() + '/' + name.asString(), source)) {
        PKG_LOG(LOG_ERR, "path is not legal %s %s, %m", info.GetRootDir().c_str(), name.asCString());
        return false;
    }
    return true;
}

bool InstallPair(const ActionInfo& info, const Json::Value& request, Json::Value& own)
{
    const Json::Value& dir = util::Member(request, kDir);
    const Json::Value& conf = util::Member(request, kConf);
    const Json::Value& program = util::Member(request, kBin);
    if (!dir.isString() || !conf.isString() || !program.isString()) {
        return false;
    }
    std::string source;
    std::string destination;
    NameHolders holders(kHolders);
    if (!holders || !CheckAndCreateDir(kConfigFolder) || !ResolveSource(info, dir, conf, source) ||
        !GetCollectorConfPath(conf, destination) ||
        !holders.Claim(HeldName(kConf, conf), info.GetPkgName()) ||
        !PublishTrustedFile(info, source, destination)) {
        return false;
    }
    util::MakeObject(own)[kConf] = conf;
    if (!CheckAndCreateDir(kProgramFolder) || !ResolveSource(info, dir, program, source) ||
        !GetCollectorProgramPath(program, destination) ||
        !holders.Claim(HeldName(kBin, program), info.GetPkgName()) ||
        !PublishTrustedFile(info, source, destination, kProgramMode)) {
        return false;
    }
    own[kBin] = program;
    return true;
}

bool RemovePair(const ActionInfo& info, const Json::Value& own)
{
    NameHolders holders(kHolders);
    if (!holders) {
        return false;
    }
    for (const auto& [key, getPath] :
         {std::pair(kConf, &GetCollectorConfPath), std::pair(kBin, &GetCollectorProgramPath)}) {
        if (!util::HasMember(own, key)) {
            continue;
        }
        std::string path;
        if (!getPath(own[key], path)) {
            return false;
        }
        if (holders.Leave(HeldName(key, own[key]), info.GetPkgName())) {
            RemoveInstalledFile(path);
        }
    }
    return true;
}

} // namespace

int UserDataCollector::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp&)
{
    return util::HasMember(request, kConfigs) ? InstallList(info, request[kConfigs], own)
                                              : WorkerResult(InstallPair(info, request, own));
}

int UserDataCollector::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    if (!util::HasMember(own, kConfigs)) {
        return WorkerResult(RemovePair(info, own));
    }
    const auto isLegalName = [](const std::string& name) {
        std::string path;
        return GetCollectorConfPath(name, path);
    };
    return WorkerResult(RemoveEntryFiles(info, own, kConfigs, kConfigFolder, isLegalName));
}

UserDataCollector::~UserDataCollector() = default;

int UserDataCollector::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                                WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
