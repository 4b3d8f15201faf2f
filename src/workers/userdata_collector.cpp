#include "quorpkg/workers/userdata_collector.h"

#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/shared_names.h"
#include "workers/worker_support.h"

#include <quor/fileop.h>

#include <tuple>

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

// The collector runs as root what these folders hold. The record of the package shows the item once the gate
// holds its name, so that a rollback finds what got only part of the way, and so that an item that the record
// shows and the gate does not hold is an older library's.
bool Publish(const ActionInfo& info, const std::string& source, SharedNames::Kind kind,
             const std::string& item, Json::Value& made, mode_t mode = 0644)
{
    const auto name = SharedNames::Claim(kind, info.GetPkgName(), item);
    if (!name) {
        return false;
    }
    if (made.isArray()) {
        made.append(item);
    } else {
        made = item;
    }
    return TryMakeSystemFolder(util::DirName(name->Path())) &&
           PublishTrustedFile(info, source, name->Path(), mode);
}

int InstallList(const ActionInfo& info, const Json::Value& entries, Json::Value& own)
{
    if (!entries.isArray()) {
        return BadField();
    }
    Json::Value& items = ResetList(own, kConfigs);
    for (const Json::Value& entry : entries) {
        const auto source = ResolveEntryFile(info, entry);
        if (!source) {
            continue;
        }
        if (!Publish(info, *source, SharedNames::kCollectorConfig, util::BaseName(*source), items)) {
            return kWorkerFailed;
        }
    }
    return kWorkerOk;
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
    Json::Value& record = util::MakeObject(own);
    return ResolveSource(info, dir, conf, source) &&
           Publish(info, source, SharedNames::kCollectorConfig, conf.asString(), record[kConf]) &&
           ResolveSource(info, dir, program, source) &&
           Publish(info, source, SharedNames::kCollectorProgram, program.asString(), record[kBin],
                   kProgramMode);
}

// An older library named each file as the record shows it, which for a plain name alone is a file of the
// folder; every other item goes only where the gate holds it.
bool Remove(const ActionInfo& info, SharedNames::Kind kind, const char* folder, const std::string& item)
{
    const SharedNames::Released released =
        util::IsPlainName(item)
            ? SharedNames::ReleaseMade(kind, info.GetPkgName(), item, folder + ('/' + item))
            : SharedNames::Release(kind, info.GetPkgName(), item);
    return released != SharedNames::Released::kFailed;
}

bool RemovePair(const ActionInfo& info, const Json::Value& own)
{
    bool removed = true;
    for (const auto& [key, kind, folder] :
         {std::tuple(kConf, SharedNames::kCollectorConfig, kConfigFolder),
          std::tuple(kBin, SharedNames::kCollectorProgram, kProgramFolder)}) {
        if (const auto item = util::AsString(util::Member(own, key))) {
            removed = Remove(info, kind, folder, *item) && removed;
        }
    }
    return removed;
}

bool RemoveList(const ActionInfo& info, Json::Value& own)
{
    if (!own[kConfigs].isArray()) {
        return CORE_FAIL(CoreError::kBadField);
    }
    return ReleaseEach(own, kConfigs, [&](const std::string& item) {
        return Remove(info, SharedNames::kCollectorConfig, kConfigFolder, item);
    });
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
    return WorkerResult(util::HasMember(own, kConfigs) ? RemoveList(info, own) : RemovePair(info, own));
}

UserDataCollector::~UserDataCollector() = default;

int UserDataCollector::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                                WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
