#include "quorpkg/resource.h"

#include "privilege/privilege_support.h"
#include "quorpkg/info_service.h"
#include "quorpkg/modules.h"
#include "quorpkg/privilege.h"
#include "quorpkg/tool.h"
#include "quorpkg/worker_proxy.h"
#include "resource/resource_support.h"
#include "runcontrol/unit_job.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "workers/shared_names.h"

#include <quor/exec.h>

#include <sys/apparmor.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <iterator>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace QUORPackageTool::Resource {

using namespace QUOR::PkgUtils;

namespace {

// Whatever a worker throws is its own failure, and the record must still be saved.
template <typename Step>
bool Guarded(const std::string& what, const Step& step)
{
    try {
        return step();
    } catch (const std::exception& error) {
        PKG_LOG(LOG_ERR, "Failed to run %s, exception=[%s]", what.c_str(), error.what());
    } catch (...) {
        PKG_LOG(LOG_ERR, "Failed to run %s, exception=[unknown]", what.c_str());
    }
    return false;
}

// The children of this thread that have given their word and may still be being torn down, while a
// LaterReaping lives on it.
thread_local int t_laterReapings = 0;
thread_local std::vector<pid_t> t_exiting;

void Reap(pid_t child)
{
    int status = 0;
    // Where the host ignores SIGCHLD, the kernel has reaped it already.
    TEMP_FAILURE_RETRY(waitpid(child, &status, 0));
}

void ReapExiting()
{
    std::ranges::for_each(t_exiting, Reap);
    t_exiting.clear();
}

constexpr char kWorkersSucceeded = '1';
constexpr char kWorkersFailed = '0';

// Nothing of the host's stays open in the child after its word, such as a lock that the host lets go by
// closing it: the kernel closes a dying process's descriptors only after its memory is gone.
void CloseAllBut(int kept)
{
    constexpr unsigned int kFirst = STDERR_FILENO + 1;
    const auto own = static_cast<unsigned int>(kept);
    if (own > kFirst) {
        close_range(kFirst, own - 1, 0);
    }
    close_range(std::max(kFirst, own + 1), ~0U, 0);
}

// Workers run in a child, where a crash or a change to the process cannot hurt the host program. The child's
// word on a pipe tells how they did; a child that dies before it has failed.
template <typename Work>
bool RunInChild(WorkerResp& resp, const Work& work)
{
    ReapExiting();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        PKG_LOG(LOG_ERR, "Failed to make the pipe for the workers' word, reason=[%s]", std::strerror(errno));
        return false;
    }
    util::UniqueFd word(ends[0]);
    util::UniqueFd saying(ends[1]);
    const pid_t child = QLIBCProcForkEx();
    if (child < 0) {
        PKG_LOG(LOG_ERR, "Failed to QLIBCProcForkEx, reason=[%s]", std::strerror(errno));
        return false;
    }
    Service::HandConnectionToChild(child == 0);
    if (child == 0) {
        resp.SetRemoveFlag(false);
        const bool succeeded = Guarded("workers", work);
        std::fflush(nullptr);
        CloseAllBut(saying.Get());
        const char said = succeeded ? kWorkersSucceeded : kWorkersFailed;
        (void)!write(saying.Get(), &said, 1);
        _exit(succeeded ? EXIT_SUCCESS : EXIT_FAILURE);
    }
    saying.Close();
    char said = kWorkersFailed;
    const bool heard = TEMP_FAILURE_RETRY(read(word.Get(), &said, 1)) == 1;
    if (heard && t_laterReapings > 0) {
        t_exiting.push_back(child);
    } else {
        Reap(child);
    }
    return heard && said == kWorkersSucceeded;
}

// Where the kernel offers neither of these, libapparmor tells at once that AppArmor is off, and nothing
// confines the workers: every process would load it for nothing.
bool KernelHasAppArmor()
{
    constexpr const char* kParameters[] = {"/sys/module/apparmor/parameters/enabled",
                                           "/sys/module/apparmor/parameters/available"};
    return std::ranges::any_of(kParameters, [](const char* path) {
        return static_cast<bool>(util::UniqueFd(open(path, O_RDONLY | O_CLOEXEC)));
    });
}

bool LeaveConfinement()
{
    if (!KernelHasAppArmor()) {
        return true;
    }
    constexpr char kAppArmorLibrary[] = "libapparmor.so.1";
    void* library = dlopen(kAppArmorLibrary, RTLD_NOW | RTLD_LOCAL);
    const auto isEnabled = library != nullptr
                               ? reinterpret_cast<decltype(&aa_is_enabled)>(dlsym(library, "aa_is_enabled"))
                               : nullptr;
    const auto changeProfile =
        library != nullptr
            ? reinterpret_cast<decltype(&aa_change_profile)>(dlsym(library, "aa_change_profile"))
            : nullptr;
    if (isEnabled == nullptr || changeProfile == nullptr) {
        PKG_LOG(LOG_ERR, "Failed to load %s, %s", kAppArmorLibrary, dlerror());
        return false;
    }
    if (isEnabled() && changeProfile("unconfined") != 0) {
        PKG_LOG(LOG_ERR, "Failed to change to unconfined profile (%m)");
        return false;
    }
    return true;
}

// Far more than any package lists of one thing: each entry is a share, a link or a file that a worker makes
// as root, and a stranger's archive may name as many as it likes.
constexpr Json::ArrayIndex kMaxListEntries = 256;

// The path of the first list in the request that holds more entries than a worker takes; empty when none
// does.
std::string FindLongList(const Json::Value& value, const std::string& path)
{
    if (value.isArray() && value.size() > kMaxListEntries) {
        return path;
    }
    if (value.isArray() || value.isObject()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            const std::string inner = value.isArray() ? path + '[' + std::to_string(member.index()) + ']'
                                                      : path + '.' + member.name();
            if (std::string found = FindLongList(*member, inner); !found.empty()) {
                return found;
            }
        }
    }
    return {};
}

bool IsBounded(const std::string& pkg, const Json::Value& request)
{
    const std::string list = FindLongList(request, "resource");
    if (list.empty()) {
        return true;
    }
    PKG_LOG(LOG_ERR, "Refused the resources of %s, %s lists more than %u entries", pkg.c_str(), list.c_str(),
            kMaxListEntries);
    return CORE_FAIL(CoreError::kBadField);
}

bool LoadRequest(const PackagePaths& tree, Json::Value& request)
{
    return QUORPackageCore::Modules::getPackageInfoService().LoadResourceByPath(tree.Dir(), request) ||
           CORE_FAIL(CoreError::kReadFailed);
}

bool FillActionInfo(ActionInfo& action, TIMING timing, const std::string& pkg, PKG_INSTALLATION_TYPE kind,
                    const PackagePaths& tree, const std::string& rootDir)
{
    Json::Value privilege;
    if (!Privilege::GetPrivilegeFrom(pkg, tree.Dir(), privilege)) {
        PKG_LOG(LOG_ERR, "Failed to read privilege config, pkg=[%s]", pkg.c_str());
        return false;
    }
    action.SetPkgName(pkg);
    action.SetActionType(static_cast<unsigned int>(kind));
    action.SetRootDir(rootDir);
    action.SetTiming(timing);
    if (!privilege.empty()) {
        PrivilegeConfig config;
        config.SetSupport(true);
        config.SetDefaultsRunAs(Privilege::GetDefaultIdentity(privilege));
        config.SetUserName(Privilege::ResolveUserName(privilege, pkg));
        config.SetGroupName(Privilege::ResolveGroupName(privilege, pkg));
        action.SetPkgUserName(config.GetUserName());
        action.SetPrivilegeConfig(std::move(config));
    }
    return true;
}

// A damaged record must not keep a package from being repaired or removed.
Json::Value ReadRecordOrStartAnew(const std::string& path)
{
    Json::Value own;
    if (!ReadOptionalJsonFile(path, own)) {
        PKG_LOG(LOG_ERR, "Failed to read jown, ignore the content, path=[%s]", path.c_str());
    } else if (!own.isObject()) {
        PKG_LOG(LOG_ERR, "Failed to load jown which is not an object, ignore the content, path=[%s]",
                path.c_str());
    }
    return util::MakeObject(own);
}

// The workers of one package at one timing. Lives in the child.
class WorkerRun {
public:
    WorkerRun(const ActionInfo& action, const Json::Value& request, Json::Value& own, WorkerResp& resp)
        : action_(action), request_(request), own_(own), resp_(resp)
    {
    }

    bool AcquireWorkers()
    {
        WorkerProxyList proxies;
        if (!ReleaseDropped() || !Load(proxies, false)) {
            return false;
        }
        std::vector<Instance> started;
        for (const auto& proxy : proxies) {
            Instance instance = Create(*proxy);
            if (!instance.worker) {
                return RollBack(started);
            }
            started.push_back(instance);
            // A member that holds no object, such as a null that a release once left, holds nothing.
            if (!util::Member(own_, instance.id).isObject()) {
                own_[instance.id] = Json::objectValue;
            }
            Announce("Acquire", instance, "ready");
            if (!Call("Acquire", &IWorker::Acquire, instance)) {
                return RollBack(started);
            }
        }
        return true;
    }

    bool ReleaseWorkers()
    {
        WorkerProxyList proxies;
        bool releasedAll = Load(proxies, true);
        for (auto proxy = proxies.rbegin(); proxy != proxies.rend(); ++proxy) {
            const Instance instance = Create(**proxy);
            if (!instance.worker) {
                releasedAll = false;
                continue;
            }
            Announce("Release", instance, "ready");
            // A release of what the record does not name leaves it unnamed, as it was.
            const bool recorded = own_.isMember(instance.id);
            releasedAll &= Call("Release", &IWorker::Release, instance);
            if (!recorded && own_[instance.id].isNull()) {
                own_.removeMember(instance.id);
            }
        }
        return releasedAll;
    }

private:
    struct Instance {
        std::string id;
        std::shared_ptr<IWorker> worker;
    };

    const char* Package() const { return action_.GetPkgName().c_str(); }

    // An upgrade's release keeps what the new version may ask for again. What the new version's request no
    // longer names is released here, at the timing that acquired it, as a removal would: from the record
    // alone, with an empty request. Its member then goes.
    bool ReleaseDropped()
    {
        std::set<std::string> dropped;
        for (const std::string& id :
             action_.GetActionType() == kTypeUpgrade ? own_.getMemberNames() : Json::Value::Members()) {
            if (!util::Member(request_, id).isObject()) {
                dropped.insert(id);
            }
        }
        if (dropped.empty()) {
            return true;
        }
        // What loads is released: a worker that is gone has nothing to give back, and one that acquires at
        // another timing gives it back there.
        WorkerProxyList proxies;
        if (!LoadRunnableWorkers(dropped, action_.GetTiming(), proxies, true)) {
            PKG_LOG(LOG_WARNING, "Not every worker that the new version of %s no longer asks for loads",
                    Package());
        }
        ActionInfo removal = action_;
        removal.SetActionType(kTypeUninstall);
        const Json::Value none(Json::objectValue);
        bool releasedAll = true;
        for (auto proxy = proxies.rbegin(); proxy != proxies.rend(); ++proxy) {
            const Instance instance = Create(**proxy);
            const bool released =
                instance.worker && Guarded(instance.id, [&] {
                    return instance.worker->Release(removal, none, own_[instance.id], resp_) != kWorkerFailed;
                });
            Announce("Release", instance, released ? "done" : "fail");
            if (released) {
                own_.removeMember(instance.id);
            }
            releasedAll = releasedAll && released;
        }
        return releasedAll;
    }

    bool Load(WorkerProxyList& proxies, bool keepGoing) const
    {
        const Json::Value::Members ids = request_.getMemberNames();
        const bool loaded =
            LoadRunnableWorkers({ids.begin(), ids.end()}, action_.GetTiming(), proxies, keepGoing);
        if (!loaded) {
            PKG_LOG_CORE(LOG_ERR, "Failed to load all workers for %s when 0x%04x", Package(),
                         action_.GetActionType());
        }
        std::erase_if(proxies,
                      [this](const auto& proxy) { return !request_[proxy->GetResourceID()].isObject(); });
        return loaded;
    }

    Instance Create(WorkerProxy& proxy) const
    {
        Instance instance{proxy.GetResourceID(), nullptr};
        if (!Guarded(instance.id, [&] { return (instance.worker = proxy.CreateInstance()) != nullptr; })) {
            PKG_LOG_CORE(LOG_ERR, "Failed to create worker %s for %s", instance.id.c_str(), Package());
        }
        return instance;
    }

    void Announce(const char* verb, const Instance& instance, const char* state) const
    {
        PMSWriteSysLog("%s %s for %s when 0x%04x (%s)", verb, instance.id.c_str(), Package(),
                       action_.GetActionType(), state);
    }

    bool Call(const char* verb, decltype(&IWorker::Acquire) step, const Instance& instance)
    {
        const Json::ArrayIndex said = resp_.GetErrJsonArray().size();
        const bool succeeded = Guarded(instance.id, [&] {
            return (*instance.worker.*step)(action_, request_[instance.id], own_[instance.id], resp_) !=
                   kWorkerFailed;
        });
        Announce(verb, instance, succeeded ? "done" : "fail");
        // A worker that refuses its request without a word still tells the user which resource it was, and
        // where to look; what its rollback says after that would only repeat it.
        if (!succeeded && step == &IWorker::Acquire && resp_.GetErrJsonArray().size() == said) {
            resp_.SetI18NErrMsg("pkgmgr:setting_is_refused", "%s: the system log says why",
                                instance.id.c_str());
        }
        return succeeded;
    }

    // Gives the result of the acquisition, which has failed. At postinst the package is in place already, and
    // what it acquired is released when it is repaired or removed.
    bool RollBack(const std::vector<Instance>& started)
    {
        if (action_.GetTiming() != TIMING_POSTINST) {
            for (auto instance = started.rbegin(); instance != started.rend(); ++instance) {
                Call("Rollback", &IWorker::Rollback, *instance);
            }
        }
        return false;
    }

    const ActionInfo& action_;
    const Json::Value& request_;
    Json::Value& own_;
    WorkerResp& resp_;
};

using ResourceWorkerLoop = bool (WorkerRun::*)();

// Whether a worker of the request acts at the action's timing, or an upgrade's acquisition has a worker to
// release that the new version no longer names. A timing without one needs no child: its fork costs more
// than the rest of a small install's step.
bool HasWork(const ActionInfo& action, const Json::Value& request, const Json::Value& own, bool acquiring)
{
    const TIMING timing = action.GetTiming();
    const Json::Value::Members ids = request.getMemberNames();
    std::set<std::string> asked;
    std::ranges::copy_if(ids, std::inserter(asked, asked.end()),
                         [&](const std::string& id) { return request[id].isObject(); });
    std::set<std::string> dropped;
    if (acquiring && action.GetActionType() == kTypeUpgrade && own.isObject()) {
        for (const std::string& id : own.getMemberNames()) {
            if (!util::Member(request, id).isObject()) {
                dropped.insert(id);
            }
        }
    }
    return AnyWorkerActsAt(asked, timing) || AnyWorkerActsAt(dropped, timing);
}

bool RunResourceWorkers(TIMING timing, const std::string& pkg, PKG_INSTALLATION_TYPE kind, WorkerResp& resp,
                        const Json::Value* variables, const std::string& dir, ResourceWorkerLoop loop)
{
    // Workers make paths of the name, wherever the tree is.
    const auto tree = LocateTree(pkg, {}) ? LocateTree(pkg, dir) : std::nullopt;
    Json::Value request;
    if (!tree || !LoadRequest(*tree, request)) {
        return false;
    }
    if (request.empty()) {
        return true;
    }
    if (!request.isObject()) {
        return CORE_FAIL(CoreError::kBadField);
    }
    // What was acquired is released whatever it listed.
    if (loop == &WorkerRun::AcquireWorkers && !IsBounded(pkg, request)) {
        return false;
    }
    ActionInfo action;
    if (!FillActionInfo(action, timing, pkg, kind, *tree, dir.empty() ? tree->Target() : tree->Payload()) ||
        !Util::ReplaceVariables(variables ? *variables : Json::Value(Json::objectValue), request)) {
        return false;
    }
    Json::Value own = ReadRecordOrStartAnew(tree->ResourceOwn());
    const bool acquiring = loop == &WorkerRun::AcquireWorkers;
    if (!HasWork(action, request, own, acquiring)) {
        // What the child would do but for its workers, none of which acts now.
        if (!SharedNames::Meet(pkg) && acquiring) {
            return false;
        }
        return WriteJsonFile(tree->ResourceOwn(), own, true);
    }

    return RunInChild(resp, [&] {
        if (!LeaveConfinement()) {
            return false;
        }
        // Before any worker, so that what the record shows from now on is this library's.
        if (!SharedNames::Meet(pkg) && acquiring) {
            return false;
        }
        WorkerRun run(action, request, own, resp);
        const bool succeeded = (run.*loop)();
        return WriteJsonFile(tree->ResourceOwn(), own, true) && succeeded;
    });
}

std::shared_ptr<IWorker> CreateUpdatableWorker(const std::string& id)
{
    const std::unique_ptr<WorkerProxy> proxy(FindRunnableWorker(id));
    if (!proxy) {
        PKG_LOG_CORE(LOG_ERR, "Failed to find runnable worker for %s", id.c_str());
        return nullptr;
    }
    std::shared_ptr<IWorker> worker;
    if (!Guarded(id, [&] { return (worker = proxy->CreateInstance()) != nullptr; })) {
        PKG_LOG_CORE(LOG_ERR, "Failed to create worker for %s", id.c_str());
        return nullptr;
    }
    if (!Guarded(id, [&] { return worker->IsUpdatable(); })) {
        QLIBC_SET_ERROR(CoreError::kNotApplicable);
        return nullptr;
    }
    return worker;
}

bool CanHoldMembers(const Json::Value& value)
{
    return value.isObject() || value.isNull() || CORE_FAIL(CoreError::kBadField);
}

} // namespace

LaterReaping::LaterReaping()
{
    ++t_laterReapings;
}

LaterReaping::~LaterReaping()
{
    if (--t_laterReapings == 0) {
        ReapExiting();
    }
}

bool Acquire(TIMING timing, const PackageInfo& info, PKG_INSTALLATION_TYPE kind, WorkerResp& resp,
             const Json::Value* variables, const std::string& dir)
{
    return RunResourceWorkers(timing, info.package, kind, resp, variables, dir, &WorkerRun::AcquireWorkers);
}

bool Release(TIMING timing, const PackageInfo& info, PKG_INSTALLATION_TYPE kind, WorkerResp& resp,
             const Json::Value* variables, const std::string& dir)
{
    return RunResourceWorkers(timing, info.package, kind, resp, variables, dir, &WorkerRun::ReleaseWorkers);
}

bool Update(const PackageInfo& info, const std::string& id, const Json::Value& arguments, WorkerResp& resp)
{
    const std::string& pkg = info.package;
    const auto tree = LocateTree(pkg, {});
    Json::Value request;
    if (!tree || !LoadRequest(*tree, request)) {
        return false;
    }
    if (request.empty()) {
        return true;
    }
    ActionInfo action;
    if (!FillActionInfo(action, TIMING_UPDATE, pkg, kTypeUpgrade, *tree, tree->Target())) {
        return false;
    }
    const std::shared_ptr<IWorker> worker = CreateUpdatableWorker(id);
    // From the file, not the cache: a changed request is the reason for an update.
    if (!worker || !ReadOptionalJsonFile(tree->Resource(), request)) {
        return false;
    }
    if (!util::HasMember(request, id)) {
        return true;
    }
    Json::Value own;
    if (!Util::ReplaceVariables(Json::objectValue, request) || !CanHoldMembers(request[id]) ||
        !ReadOptionalJsonFile(tree->ResourceOwn(), own) || !CanHoldMembers(own)) {
        return false;
    }
    if (!own.isMember(id)) {
        own[id] = Json::objectValue;
    }
    request[id]["@helper-args"] = arguments;

    return RunInChild(resp, [&] {
        PMSWriteSysLog("Update %s for %s (ready)", id.c_str(), pkg.c_str());
        const bool updated = Guarded(id, [&] { return worker->Update(action, request[id], own[id], resp); });
        PMSWriteSysLog("Update %s for %s (%s)", id.c_str(), pkg.c_str(), updated ? "done" : "fail");
        return updated && WriteJsonFile(tree->ResourceOwn(), own, true);
    });
}

} // namespace QUORPackageTool::Resource
