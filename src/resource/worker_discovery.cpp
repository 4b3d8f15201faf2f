#include "quorpkg/worker_proxy.h"

#include "resource/resource_support.h"
#include "tool/package_paths.h"
#include "tool/package_pins.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>

namespace QUORPackageTool::Resource {

using QUOR::PkgUtils::TIMING;

namespace {

constexpr int kPluginApiMajor = 1;
constexpr int kNewestPluginApiMinor = 2;
constexpr unsigned int kAnyTiming = 0xFFFF;

using ProxyPtr = std::unique_ptr<WorkerProxy>;

std::span<const BuiltinWorker> BuiltinRows()
{
    std::size_t count = 0;
    while (g_BuiltinWorkers[count].id) {
        ++count;
    }
    return {g_BuiltinWorkers, count};
}

ProxyPtr NewProxy(std::unique_ptr<IBackend> backend, const std::string& id, INTERVAL interval)
{
    if (!backend->IsReady()) {
        return nullptr;
    }
    auto proxy = std::make_unique<WorkerProxy>(backend.release());
    proxy->SetResourceID(id);
    proxy->SetInterval(interval);
    return proxy;
}

// This and the next give null with kNotApplicable for a worker that is sound but not to be run.
ProxyPtr NewBuiltinWorkerProxy(unsigned int timings, const BuiltinWorker& row)
{
    if ((row.interval & timings) == 0) {
        QLIBC_SET_ERROR(CoreError::kNotApplicable);
        return nullptr;
    }
    return NewProxy(std::make_unique<BuiltinBackend>(row.factory), row.id, row.interval);
}

ProxyPtr NewPluginWorkerProxy(unsigned int timings, const std::string& provider, const Json::Value& record)
{
    const std::string id = util::StringMember(record, "id");
    if (id.empty() || !record["interval"].isString() || !record["path"].isString() ||
        !record["major"].isInt() || !record["minor"].isInt()) {
        QLIBC_SET_ERROR(CoreError::kBadField);
        return nullptr;
    }
    const auto interval = static_cast<INTERVAL>(
        std::min<unsigned long>(std::strtoul(record["interval"].asCString(), nullptr, 16), UINT32_MAX));
    if ((interval & timings) == 0 || record["major"].asInt() != kPluginApiMajor ||
        record["minor"].asInt() > kNewestPluginApiMinor) {
        QLIBC_SET_ERROR(CoreError::kNotApplicable);
        return nullptr;
    }
    // Root loads the worker into itself, so only a file that the provider's account cannot have changed, and
    // the very file that was checked.
    const std::string path = record["path"].asString();
    util::UniqueFd file;
    if (path.starts_with(PackagePaths::Installed(provider).Target() + '/')) {
        file = OpenRootsPayloadFile(provider, path, path);
    } else if (!path.empty()) {
        file = util::OpenRootOnlyFile(util::DirName(path), path);
    }
    if (!path.empty() && !file) {
        PKG_LOG(LOG_ERR, "Refused %s, the account of %s may change it (%m)", path.c_str(), provider.c_str());
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
        return nullptr;
    }
    ProxyPtr proxy =
        NewProxy(std::make_unique<DSOBackend>(file ? LoaderNameOf(std::move(file)) : path), id, interval);
    if (proxy) {
        proxy->SetProvider(provider);
    }
    return proxy;
}

// Oldest first.
bool EnumPluginProviders(std::vector<std::string>& names)
{
    Json::Value list;
    if (!ReadProviderList(list)) {
        PKG_LOG_CORE(LOG_ERR, "Failed to enum plugin providers");
        return false;
    }
    for (const Json::Value& name : util::Member(list, "providers")) {
        if (name.isString() && util::IsPlainName(name.asString())) {
            names.push_back(name.asString());
        }
    }
    return true;
}

// A damaged provider has no workers, and keeps no other package from working.
std::vector<Json::Value> LoadWorkerRecords(const std::string& provider, const char* failureNote = "")
{
    const std::string path = ProviderFile(provider);
    Json::Value file;
    if (!ReadJsonFile(path, file)) {
        PKG_LOG_CORE(LOG_WARNING, "Failed to load conf of %s%s", provider.c_str(), failureNote);
        return {};
    }
    const Json::Value& records = util::Member(file, "workers");
    if (!records.isArray()) {
        PKG_LOG(LOG_WARNING, "%s is in wrong format, ignore it", path.c_str());
        return {};
    }
    return {records.begin(), records.end()};
}

// False when the proxy is missing for another reason than that it does not apply.
bool Append(WorkerProxyList& workers, ProxyPtr proxy, const char* kind, const std::string& id)
{
    if (proxy) {
        workers.push_back(std::move(proxy));
    } else if (QLIBCErrGet() != CoreError::kNotApplicable) {
        PKG_LOG_CORE(LOG_ERR, "Failed to load %s worker, id=[%s]", kind, id.c_str());
        return false;
    }
    return true;
}

bool LoadPluginWorkers(const std::set<std::string>& ids, TIMING timing, WorkerProxyList& workers,
                       bool keepGoing)
{
    std::vector<std::string> providers;
    if (!EnumPluginProviders(providers)) {
        return false;
    }
    std::ranges::reverse(providers);
    bool loadedAll = true;
    for (const std::string& provider : providers) {
        for (const Json::Value& record : LoadWorkerRecords(provider, ", ignore it")) {
            const Json::Value& id = util::Member(record, "id");
            if (id.isString() && ids.contains(id.asString()) &&
                !Append(workers, NewPluginWorkerProxy(timing, provider, record), "plugin", id.asString())) {
                if (!keepGoing) {
                    return false;
                }
                loadedAll = false;
            }
        }
    }
    return loadedAll;
}

void Offer(Collector& collector, bool (Collector::*add)(WorkerProxy*), ProxyPtr proxy)
{
    if (proxy && (collector.*add)(proxy.get())) {
        [[maybe_unused]] const WorkerProxy* nowTheCollectors = proxy.release();
    }
}

} // namespace

bool ReadProviderList(Json::Value& list)
{
    if (!ReadOptionalJsonFile(kProviderListFile, list)) {
        return false;
    }
    return (list.isObject() && list.get("providers", Json::arrayValue).isArray()) ||
           CORE_FAIL(CoreError::kBadField);
}

Collector::Collector(WorkerProxyList& workers) : workers_(workers)
{
    workers_.clear();
}

bool Collector::AddBuiltinWorker(WorkerProxy* proxy)
{
    if (!proxy) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    positions_.emplace(proxy->GetResourceID(), builtinCount_++);
    workers_.emplace_back(proxy);
    return true;
}

bool Collector::AddPluginWorker(WorkerProxy* proxy)
{
    if (!proxy) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    const auto [known, isNew] = positions_.emplace(proxy->GetResourceID(), workers_.size());
    if (isNew) {
        workers_.emplace_back(proxy);
    } else if (known->second >= builtinCount_) {
        workers_[known->second].reset(proxy);
    } else {
        return CORE_FAIL(CoreError::kKeyExists);
    }
    return true;
}

bool LoadRunnableWorkers(const std::set<std::string>& ids, TIMING timing, WorkerProxyList& workers,
                         bool keepGoing)
{
    bool loadedAll = true;
    std::set<std::string> unserved = ids;
    for (const BuiltinWorker& row : BuiltinRows()) {
        if (!ids.contains(row.id)) {
            continue;
        }
        ProxyPtr proxy = NewBuiltinWorkerProxy(timing, row);
        if (proxy) {
            unserved.erase(row.id);
        }
        loadedAll &= Append(workers, std::move(proxy), "builtin", row.id);
        if (!loadedAll && !keepGoing) {
            return false;
        }
    }
    return (unserved.empty() || LoadPluginWorkers(ids, timing, workers, keepGoing)) && loadedAll;
}

namespace {

// Whether a provider's plug-in serves a type that `wanted` takes, as the providers' records tell, loading
// nothing; nothing where the providers cannot be listed.
std::optional<bool> AProviderServes(const std::function<bool(const std::string&)>& wanted)
{
    std::vector<std::string> providers;
    if (!EnumPluginProviders(providers)) {
        return std::nullopt;
    }
    return std::ranges::any_of(providers, [&](const std::string& provider) {
        return std::ranges::any_of(LoadWorkerRecords(provider), [&](const Json::Value& record) {
            const Json::Value& id = util::Member(record, "id");
            return id.isString() && wanted(id.asString());
        });
    });
}

} // namespace

bool AnyWorkerActsAt(const std::set<std::string>& ids, TIMING timing)
{
    std::set<std::string> unserved;
    for (const std::string& id : ids) {
        // A type may have a row for each span of timings.
        if (std::ranges::any_of(BuiltinRows(), [&](const BuiltinWorker& row) {
                return id == row.id && (row.interval & static_cast<unsigned int>(timing)) != 0;
            })) {
            return true;
        }
        unserved.insert(id);
    }
    // A plug-in's timings are for its loading to judge, which is the child's; that a provider serves the type
    // is enough here.
    return !unserved.empty() &&
           AProviderServes([&](const std::string& id) { return unserved.contains(id); }).value_or(true);
}

bool IsKnownWorkerType(const std::string& id)
{
    return std::ranges::any_of(BuiltinRows(), [&](const BuiltinWorker& row) { return row.id == id; }) ||
           AProviderServes([&](const std::string& served) { return served == id; }).value_or(false);
}

WorkerProxy* FindRunnableWorker(std::string id)
{
    if (id.empty()) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return nullptr;
    }
    for (const BuiltinWorker& row : BuiltinRows()) {
        if (id == row.id) {
            return NewBuiltinWorkerProxy(kAnyTiming, row).release();
        }
    }
    std::vector<std::string> providers;
    EnumPluginProviders(providers);
    std::ranges::reverse(providers);
    for (const std::string& provider : providers) {
        std::vector<Json::Value> records = LoadWorkerRecords(provider);
        std::ranges::reverse(records);
        for (const Json::Value& record : records) {
            if (util::StringMember(record, "id") != id) {
                continue;
            }
            if (ProxyPtr proxy = NewPluginWorkerProxy(kAnyTiming, provider, record)) {
                return proxy.release();
            }
        }
    }
    return nullptr;
}

bool FindRunnableWorkers(TIMING timing, WorkerProxyList& workers)
{
    Collector collector(workers);
    for (const BuiltinWorker& row : BuiltinRows()) {
        Offer(collector, &Collector::AddBuiltinWorker, NewBuiltinWorkerProxy(timing, row));
    }
    std::vector<std::string> providers;
    if (!EnumPluginProviders(providers)) {
        return false;
    }
    for (const std::string& provider : providers) {
        for (const Json::Value& record : LoadWorkerRecords(provider)) {
            Offer(collector, &Collector::AddPluginWorker, NewPluginWorkerProxy(timing, provider, record));
        }
    }
    return true;
}

} // namespace QUORPackageTool::Resource
