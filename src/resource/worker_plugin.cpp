#include "quorpkg/workers/worker_plugin.h"

#include "quorpkg/resource.h"
#include "resource/resource_support.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"
#include "workers/worker_support.h"

#include <algorithm>

namespace QUORPackageTool::Resource {

using namespace QUOR::PkgUtils;

namespace {

struct TimingName {
    const char* name;
    TIMING timing;
};

using TimingNames = TimingName[4];

constexpr TimingNames kAcquireTimings = {{"preinst", TIMING_PREINST},
                                         {"postinst", TIMING_POSTINST},
                                         {"enable", TIMING_ENABLE},
                                         {"startup", TIMING_STARTUP}};
constexpr TimingNames kReleaseTimings = {{"preuninst", TIMING_PREUNINST},
                                         {"postuninst", TIMING_POSTUNINST},
                                         {"disable", TIMING_DISABLE},
                                         {"halt", TIMING_HALT}};

// 0 for a name that is not in the list.
unsigned int TimingBit(const TimingNames& timings, const std::string& name)
{
    for (const TimingName& known : timings) {
        if (name == known.name) {
            return known.timing;
        }
    }
    return 0;
}

bool MakeWorkerRecord(const std::string& rootDir, const Json::Value& declaration, Json::Value& record)
{
    const std::string id = util::StringMember(declaration, "id");
    const unsigned int acquire = TimingBit(kAcquireTimings, util::StringMember(declaration, "acquire"));
    const unsigned int release = TimingBit(kReleaseTimings, util::StringMember(declaration, "release"));
    const Json::Value& relPath = util::Member(declaration, "relpath");
    const Json::Value& version = util::Member(declaration, "api-version");
    if (id.empty() || acquire == 0 || release == 0 || !relPath.isString() ||
        !util::Member(version, "major").isInt() || !util::Member(version, "minor").isInt()) {
        return CORE_FAIL(CoreError::kBadField);
    }
    std::string path;
    if (!ResolveRelPath(rootDir, relPath.asString(), path)) {
        return false;
    }
    record["id"] = id;
    record["interval"] = util::Format("0x%04X", acquire | release);
    record["major"] = version["major"].asInt();
    record["minor"] = version["minor"].asInt();
    record["path"] = path;
    return true;
}

// Every package that asks for a type gets its workers, so a type is its first provider's, and the built-in
// ones are the system's.
constexpr char kHolders[] = "worker-plugin";

bool IsBuiltinType(const std::string& id)
{
    for (const BuiltinWorker* row = g_BuiltinWorkers; row->id != nullptr; ++row) {
        if (id == row->id) {
            return true;
        }
    }
    return false;
}

bool MayProvide(const std::string& provider, const std::string& id, const NameHolders& holders)
{
    if (IsBuiltinType(id) || holders.Of(id, provider) == NameHolders::Holding::kOther) {
        PKG_LOG(LOG_ERR, "Refused worker [%s] of %s, the type is another's", id.c_str(), provider.c_str());
        return CORE_FAIL(CoreError::kKeyExists);
    }
    return true;
}

bool RemoveProvider(const std::string& provider)
{
    Json::Value list;
    if (!ReadProviderList(list)) {
        return false;
    }
    if (!list.isMember("providers")) {
        return true;
    }
    Json::Value others(Json::arrayValue);
    for (const Json::Value& name : list["providers"]) {
        if (name.isString() && name.asString() != provider) {
            others.append(name);
        }
    }
    list["providers"] = others;
    return WriteJsonFile(kProviderListFile, list, true);
}

} // namespace

bool LoadMetadata(const std::string& path, Json::Value& value)
{
    const bool loaded = ReadOptionalJsonFile(path, value);
    util::MakeObject(value);
    return loaded;
}

bool AddProvider(const std::string& name, const Json::Value& records)
{
    if (!util::IsPlainName(name)) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    const std::string path = ProviderFile(name);
    Json::Value file;
    if (!LoadMetadata(path, file)) {
        return false;
    }
    file["workers"] = records;

    Json::Value list;
    if (!WriteJsonFile(path, file, true) || !LoadMetadata(kProviderListFile, list)) {
        return false;
    }
    util::MakeArray(list["providers"]).append(name);
    return WriteJsonFile(kProviderListFile, list, true);
}

WorkerPlugin::~WorkerPlugin() = default;

int WorkerPlugin::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    const Json::Value declarations = ListMember(request, "plugins");
    if (!declarations.isArray()) {
        return BadField();
    }
    NameHolders holders(kHolders);
    if (!holders) {
        return kWorkerFailed;
    }
    Json::Value records(Json::arrayValue);
    for (const Json::Value& declaration : declarations) {
        Json::Value record;
        if (!MakeWorkerRecord(info.GetRootDir(), declaration, record)) {
            PKG_LOG_CORE(LOG_WARNING, "Inavlid config, ignore it");
            continue;
        }
        if (!MayProvide(info.GetPkgName(), record["id"].asString(), holders)) {
            return kWorkerFailed;
        }
        // Root loads the worker into itself for every package that asks for its type.
        if (!OpenTrustedFile(info, record["path"].asString())) {
            return kWorkerFailed;
        }
        records.append(std::move(record));
    }
    // Claimed once recorded, so that a release finds what to give up.
    return WorkerResult(records.empty() ||
                        (SharedNames::Claim(SharedNames::kWorkerProvider, info.GetPkgName(), "") &&
                         MakeSystemFolder(kProviderDir) && AddProvider(info.GetPkgName(), records) &&
                         std::all_of(records.begin(), records.end(), [&](const Json::Value& record) {
                             return holders.Claim(record["id"].asString(), info.GetPkgName());
                         })));
}

// Never fails: a damaged provider file must not stop an uninstall.
int WorkerPlugin::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    // No provider file is the name of a package that no name can carry, such as the list's own.
    Json::Value file;
    if (SharedNames::Encode(SharedNames::kWorkerProvider, info.GetPkgName(), "")) {
        LoadMetadata(ProviderFile(info.GetPkgName()), file);
    }
    NameHolders holders(kHolders);
    for (const Json::Value& record : util::IfArray(util::Member(file, "workers"))) {
        holders.Leave(util::StringMember(record, "id"), info.GetPkgName());
    }
    SharedNames::ReleaseMade(SharedNames::kWorkerProvider, info.GetPkgName(), "",
                             ProviderFile(info.GetPkgName()));
    if (!RemoveProvider(info.GetPkgName())) {
        PKG_LOG_CORE(LOG_ERR, "Failed to remove provider %s", info.GetPkgName().c_str());
    }
    return kWorkerOk;
}

int WorkerPlugin::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                           WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
