#include <quor/systemd.h>

#include "support.h"

#include <quor/error.h>
#include <quor/exec.h>

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr char kService[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManagerInterface[] = "org.freedesktop.systemd1.Manager";
constexpr char kNoSuchUnit[] = "org.freedesktop.systemd1.NoSuchUnit";

constexpr std::size_t kMaxUnitName = 255;
constexpr std::chrono::microseconds kCallTimeout = 5min;
constexpr auto kKillTimeout = 30s;
constexpr auto kKillPollInterval = 5ms;

template <auto release>
struct Releaser {
    void operator()(auto* object) const { release(object); }
};
using Bus = std::unique_ptr<sd_bus, Releaser<sd_bus_close_unref>>;
using Message = std::unique_ptr<sd_bus_message, Releaser<sd_bus_message_unref>>;

// The name with its suffix; nothing when systemd would not accept it.
std::optional<std::string> FullUnitName(std::string name)
{
    static constexpr std::array kSuffixes = {".service", ".socket",    ".target", ".device",
                                             ".mount",   ".automount", ".swap",   ".timer",
                                             ".path",    ".slice",     ".scope"};
    static constexpr char kAllowed[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:-_.\\@";

    if (std::ranges::none_of(kSuffixes, [&](const char* suffix) { return name.ends_with(suffix); })) {
        name += ".service";
    }
    if (name.size() > kMaxUnitName || name.rfind('.') == 0 || name.front() == '@' ||
        name.find_first_not_of(kAllowed) != std::string::npos) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return std::nullopt;
    }
    return name;
}

constexpr char kPrivateSocket[] = "/run/systemd/private";
constexpr char kPrivateAddress[] = "unix:path=/run/systemd/private";

// A conversation with systemd. Only a series keeps one between calls: systemd sends every signal to every
// direct connection, and would have to queue them for a host program that sits idle.
class Manager {
public:
    Manager()
    {
        sd_bus* bus = nullptr;
        if (geteuid() != 0) {
            sd_bus_open_system(&bus);
            bus_.reset(bus);
            return;
        }
        // Root's own socket needs no bus daemon.
        sd_bus_new(&bus);
        bus_.reset(bus);
        if (sd_bus_set_address(bus, kPrivateAddress) < 0 || sd_bus_start(bus) < 0) {
            bus_.reset();
        }
    }

    // Over a connection to root's own socket that is already made, which this then owns.
    explicit Manager(int connection)
    {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) {
            close(connection);
            return;
        }
        bus_.reset(bus);
        if (sd_bus_set_fd(bus, connection, connection) < 0) {
            close(connection);
            bus_.reset();
        } else if (sd_bus_start(bus) < 0) {
            bus_.reset();
        }
    }

    explicit operator bool() const { return bus_ != nullptr; }

    // Null on failure, with the core error set.
    template <typename... Arguments>
    Message Call(const char* method, const char* signature, Arguments... arguments)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        sd_bus_set_method_call_timeout(bus_.get(), kCallTimeout.count());
        if (sd_bus_call_method(bus_.get(), kService, kManagerPath, kManagerInterface, method, &error, &reply,
                               signature, arguments...) < 0) {
            QLIBC_SET_ERROR(CoreError::kUnknown);
        }
        unitMissing_ = bus_ && sd_bus_error_has_names(&error, kNoSuchUnit, SD_BUS_ERROR_FILE_NOT_FOUND);
        reason_ = bus_ && error.message ? error.message : "systemd cannot be reached";
        sd_bus_error_free(&error);
        return Message(reply);
    }

    // Whether the last call failed because there is no such unit.
    bool WasUnitMissing() const { return unitMissing_; }

    void DiscardSignals()
    {
        while (sd_bus_process(bus_.get(), nullptr) > 0) {
        }
    }

    // Queues a job and waits until it is over.
    bool RunJob(const char* method, const std::string& unit, const char* mode)
    {
        return RunJobOf(unit, method, "ss", unit.c_str(), mode);
    }

    // The same for a method with other arguments.
    template <typename... Arguments>
    bool RunJobOf(const std::string& unit, const char* method, const char* signature, Arguments... arguments)
    {
        return QueueJobOf(unit, method, signature, arguments...) && FinishJob();
    }

    // Queues the job without waiting for it; FinishJob waits.
    template <typename... Arguments>
    bool QueueJobOf(const std::string& unit, const char* method, const char* signature,
                    Arguments... arguments)
    {
        unit_ = unit;
        method_ = method;
        job_.clear();
        jobResult_.clear();
        sd_bus_match_signal(bus_.get(), nullptr, nullptr, kManagerPath, kManagerInterface, "JobRemoved",
                            OnJobRemoved, this);
        const Message reply = Call(method, signature, arguments...);
        const char* job = nullptr;
        if (reply && sd_bus_message_read(reply.get(), "o", &job) > 0) {
            job_ = job;
            return true;
        }
        return Failed();
    }

    bool FinishJob()
    {
        reason_ = WaitForJob();
        return reason_ == "done" || Failed();
    }

    // The unit's control group, below the root of the cgroup tree; nothing for a unit that has none.
    std::optional<std::string> ControlGroupOf(const std::string& unit)
    {
        const Message reply = Call("GetUnit", "s", unit.c_str());
        const char* path = nullptr;
        if (!reply || sd_bus_message_read(reply.get(), "o", &path) <= 0) {
            return std::nullopt;
        }
        const std::string interface = "org.freedesktop.systemd1." + InterfaceOf(unit);
        char* group = nullptr;
        if (sd_bus_get_property_string(bus_.get(), kService, path, interface.c_str(), "ControlGroup", nullptr,
                                       &group) < 0) {
            return std::nullopt;
        }
        const std::unique_ptr<char, Releaser<free>> owned(group);
        return *group == '\0' ? std::nullopt : std::optional<std::string>(group);
    }

    // The manager's own numbers, such as "DefaultLimitNOFILE", asked for at once; nothing with errno set.
    std::optional<std::map<std::string, std::uint64_t>> Numbers()
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* answer = nullptr;
        int result = sd_bus_call_method(bus_.get(), kService, kManagerPath, "org.freedesktop.DBus.Properties",
                                        "GetAll", &error, &answer, "s", kManagerInterface);
        sd_bus_error_free(&error);
        const Message reply(answer);
        std::map<std::string, std::uint64_t> numbers;
        if (result >= 0) {
            result = sd_bus_message_enter_container(reply.get(), 'a', "{sv}");
        }
        while (result > 0 && (result = sd_bus_message_enter_container(reply.get(), 'e', "sv")) > 0) {
            const char* name = nullptr;
            const char* contents = nullptr;
            std::uint64_t value = 0;
            result = sd_bus_message_read(reply.get(), "s", &name);
            if (result > 0) {
                result = sd_bus_message_peek_type(reply.get(), nullptr, &contents);
            }
            if (result > 0 && std::string_view(contents) == "t") {
                result = sd_bus_message_read(reply.get(), "v", "t", &value);
                numbers[name] = value;
            } else if (result > 0) {
                result = sd_bus_message_skip(reply.get(), "v");
            }
            if (result >= 0) {
                result = sd_bus_message_exit_container(reply.get());
            }
        }
        if (result < 0) {
            errno = -result;
            return std::nullopt;
        }
        return numbers;
    }

private:
    // "Slice" for "name.slice".
    static std::string InterfaceOf(const std::string& unit)
    {
        std::string kind = unit.substr(unit.rfind('.') + 1);
        kind.front() = static_cast<char>(kind.front() - 'a' + 'A');
        return kind;
    }

    static int OnJobRemoved(sd_bus_message* signal, void* data, sd_bus_error*)
    {
        auto& self = *static_cast<Manager*>(data);
        const char* job = nullptr;
        const char* result = nullptr;
        if (sd_bus_message_read(signal, "uoss", nullptr, &job, nullptr, &result) > 0 && self.job_ == job) {
            self.jobResult_ = result;
        }
        return 0;
    }

    bool Failed()
    {
        if (!unitMissing_) {
            syslog(LOG_ERR, "%s of %s failed: %s", method_.c_str(), unit_.c_str(), reason_.c_str());
        }
        QLIBC_SET_ERROR(CoreError::kUnknown);
        return false;
    }

    // The unit's own time limits end the wait.
    std::string WaitForJob()
    {
        while (jobResult_.empty()) {
            int progress = sd_bus_process(bus_.get(), nullptr);
            if (progress == 0) {
                progress = sd_bus_wait(bus_.get(), UINT64_MAX);
            }
            if (progress < 0 && progress != -EINTR) {
                return "the connection to systemd was lost";
            }
        }
        return jobResult_;
    }

    Bus bus_;
    bool unitMissing_ = false;
    std::string reason_;
    std::string unit_;
    std::string method_;
    std::string job_;
    std::string jobResult_;
};

struct UnitStatus {
    std::string activeState;
    std::string pendingJob;
};

std::optional<UnitStatus> QueryUnit(Manager& manager, const std::string& unit)
{
    const Message reply = manager.Call("ListUnitsByNames", "as", 1, unit.c_str());
    const char* activeState = nullptr;
    const char* jobType = nullptr;
    if (!reply ||
        sd_bus_message_read(reply.get(), "a(ssssssouso)", 1, nullptr, nullptr, nullptr, &activeState, nullptr,
                            nullptr, nullptr, nullptr, &jobType, nullptr) <= 0) {
        QLIBC_SET_ERROR(CoreError::kUnknown);
        return std::nullopt;
    }
    return UnitStatus{activeState, jobType};
}

thread_local int openSeries = 0;
thread_local std::optional<Manager> seriesManager;

std::optional<UnitStatus> QueryUnit(const std::string& unit)
{
    // The kept connection is lost when systemd executes itself anew.
    if (auto status = seriesManager ? QueryUnit(*seriesManager, unit) : std::nullopt) {
        seriesManager->DiscardSignals();
        return status;
    }
    Manager manager;
    auto status = QueryUnit(manager, unit);
    if (openSeries > 0) {
        seriesManager = std::move(manager);
    }
    return status;
}

// Forgetting earlier failures also lifts the limit on how often a unit may be started.
bool RunFreshJob(Manager& manager, const char* method, const std::string& name)
{
    const auto unit = FullUnitName(name);
    if (!unit) {
        return false;
    }
    manager.Call("ResetFailedUnit", "s", unit->c_str());
    return manager.RunJob(method, *unit, "replace");
}

// A reload would replace, and so cancel, the job that is about to stop the unit.
bool IsGoingDown(Manager& manager, const std::string& unit)
{
    const auto status = QueryUnit(manager, unit);
    return status && (status->pendingJob == "stop" || status->pendingJob == "restart");
}

bool ChangeUnitFileOffline(const char* verb, const std::string& name)
{
    const auto unit = FullUnitName(name);
    if (!unit) {
        return false;
    }
    if (QLIBCExec("/bin/systemctl", {"--root=/", verb, "--", *unit}) != 0) {
        QLIBC_SET_ERROR(CoreError::kUnknown);
        return false;
    }
    return true;
}

bool HasProcesses(Manager& manager, const std::string& unit)
{
    const Message reply = manager.Call("GetUnitProcesses", "s", unit.c_str());
    return reply && sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(sus)") > 0 &&
           sd_bus_message_at_end(reply.get(), false) == 0;
}

} // namespace

QUORSystemdStatusSeries::QUORSystemdStatusSeries()
{
    ++openSeries;
}

QUORSystemdStatusSeries::~QUORSystemdStatusSeries()
{
    if (--openSeries == 0) {
        seriesManager.reset();
    }
}

UnitState QUORSystemdActiveStatusGet(const std::string& name)
{
    static constexpr std::pair<std::string_view, UnitState> kStates[] = {
        {"inactive", kUnitInactive},     {"active", kUnitActive},       {"deactivating", kUnitDeactivating},
        {"activating", kUnitActivating}, {"reloading", kUnitReloading},
    };

    const auto unit = FullUnitName(name);
    const auto status = unit ? QueryUnit(*unit) : std::nullopt;
    if (!status) {
        return kUnitUnreadable;
    }
    for (const auto& [word, state] : kStates) {
        if (status->activeState == word) {
            return state;
        }
    }
    return kUnitFailed;
}

UnitEnableState QUORSystemdEnableStatusGet(const std::string& name)
{
    const auto unit = FullUnitName(name);
    Manager manager;
    const Message reply = unit ? manager.Call("GetUnitFileState", "s", unit->c_str()) : nullptr;
    const char* state = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "s", &state) <= 0) {
        return manager.WasUnitMissing() ? kUnitDisabled : kUnitEnableUnreadable;
    }
    return std::string_view(state).starts_with("enabled") ? kUnitEnabled : kUnitDisabled;
}

bool QUORSystemdStart(const std::string& name)
{
    Manager manager;
    return RunFreshJob(manager, "StartUnit", name);
}

bool QUORSystemdStop(const std::string& name)
{
    Manager manager;
    if (const auto slice = FullUnitName(name); slice && slice->ends_with(".slice")) {
        if (const auto group = manager.ControlGroupOf(*slice)) {
            platform::EndSharedScopes(*slice, *group);
        }
    }
    return RunFreshJob(manager, "StopUnit", name) || manager.WasUnitMissing();
}

bool QUORSystemdRestart(const std::string& name)
{
    Manager manager;
    return RunFreshJob(manager, "RestartUnit", name);
}

bool QUORSystemdReload(const std::string& name)
{
    const auto unit = FullUnitName(name);
    Manager manager;
    // In the usual order the job would wait for the stop of a unit that is waiting right here.
    return unit &&
           (IsGoingDown(manager, *unit) || manager.RunJob("ReloadUnit", *unit, "ignore-dependencies"));
}

bool platform::NeedsScope(const std::string& slice)
{
    if (geteuid() != 0 || sd_booted() <= 0) {
        return false;
    }
    // "0::/name.slice/unit.service", and more lines in a hybrid hierarchy.
    const auto groups = ReadText("/proc/self/cgroup");
    return !groups || groups->find("/" + slice + "/") == std::string::npos;
}

bool platform::PlaceInScope(pid_t pid, const std::string& name)
{
    const auto slice = FullUnitName(name);
    if (!slice || !slice->ends_with(".slice") || pid <= 0) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return false;
    }
    // What a child leaves keeps its scope, also once its number has gone to another process.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string scope = "quorpkg-" + std::to_string(pid) + "-" +
                              std::to_string(std::chrono::nanoseconds(now).count()) + ".scope";
    constexpr int kProperties = 3;
    constexpr int kAuxiliaryUnits = 0;
    return Manager().RunJobOf(scope, "StartTransientUnit", "ssa(sv)a(sa(sv))", scope.c_str(), "fail",
                              kProperties, "PIDs", "au", 1, static_cast<std::uint32_t>(pid), "Slice", "s",
                              slice->c_str(), "CollectMode", "s", "inactive-or-failed", kAuxiliaryUnits);
}

std::optional<std::string> platform::StartSlice(const std::string& name)
{
    const auto slice = FullUnitName(name);
    Manager manager;
    if (!slice || !slice->ends_with(".slice") || !manager.RunJob("StartUnit", *slice, "replace")) {
        return std::nullopt;
    }
    return manager.ControlGroupOf(*slice);
}

bool platform::ReloadIfRunning(const std::string& unit)
{
    // Without systemd no unit runs.
    if (sd_booted() <= 0) {
        return true;
    }
    const UnitState state = QUORSystemdActiveStatusGet(unit);
    return state == kUnitInactive || state == kUnitFailed || QUORSystemdReload(unit);
}

bool QUORSystemdReloadNoBlock(const std::string& name)
{
    const auto unit = FullUnitName(name);
    Manager manager;
    return unit &&
           (IsGoingDown(manager, *unit) || manager.Call("ReloadUnit", "ss", unit->c_str(), "replace"));
}

bool QUORCSystemdReloadNoBlock(const std::string& name)
{
    return QUORSystemdReloadNoBlock(name);
}

bool QUORSystemdEnable(const std::string& name)
{
    constexpr int kRuntimeOnly = 0;
    constexpr int kReplaceOldLinks = 1;
    const auto unit = FullUnitName(name);
    return unit &&
           Manager().Call("EnableUnitFiles", "asbb", 1, unit->c_str(), kRuntimeOnly, kReplaceOldLinks);
}

bool QUORSystemdDisable(const std::string& name)
{
    constexpr int kRuntimeOnly = 0;
    const auto unit = FullUnitName(name);
    return unit && Manager().Call("DisableUnitFiles", "asb", 1, unit->c_str(), kRuntimeOnly);
}

bool QUORSystemdEnableInGenerator(const std::string& name)
{
    return ChangeUnitFileOffline("enable", name);
}

bool QUORSystemdDisableInGenerator(const std::string& name)
{
    return ChangeUnitFileOffline("disable", name);
}

bool QUORSystemdDaemonReload()
{
    return Manager().Call("Reload", "") != nullptr;
}

bool QUORSystemdKillSlice(const std::string& name)
{
    const auto slice = FullUnitName(name);
    if (!slice || !slice->ends_with(".slice")) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return false;
    }

    // Without systemd there is no slice, and nothing was placed in one.
    if (sd_booted() <= 0) {
        return true;
    }
    Manager manager;
    if (!manager.Call("KillUnit", "ssi", slice->c_str(), "all", SIGKILL)) {
        return manager.WasUnitMissing();
    }
    const auto deadline = std::chrono::steady_clock::now() + kKillTimeout;
    while (HasProcesses(manager, *slice)) {
        if (std::chrono::steady_clock::now() > deadline) {
            QLIBC_SET_ERROR(CoreError::kUnknown);
            return false;
        }
        std::this_thread::sleep_for(kKillPollInterval);
    }
    return true;
}

int platform::ConnectToManager()
{
    if (geteuid() != 0 || sd_booted() <= 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(std::begin(kPrivateSocket), std::end(kPrivateSocket), address.sun_path);
    // A manager that accepts nothing for now must not hold the caller up: its full backlog refuses at once.
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connection >= 0 &&
        connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(connection);
        return -1;
    }
    return connection;
}

std::optional<platform::ResourceLimits> platform::ServiceLimits(int connection)
{
    // systemd's names of the limits.
    static constexpr std::pair<int, std::string_view> kNames[] = {
        {RLIMIT_CPU, "CPU"},           {RLIMIT_FSIZE, "FSIZE"}, {RLIMIT_DATA, "DATA"},
        {RLIMIT_STACK, "STACK"},       {RLIMIT_CORE, "CORE"},   {RLIMIT_RSS, "RSS"},
        {RLIMIT_NOFILE, "NOFILE"},     {RLIMIT_AS, "AS"},       {RLIMIT_NPROC, "NPROC"},
        {RLIMIT_MEMLOCK, "MEMLOCK"},   {RLIMIT_LOCKS, "LOCKS"}, {RLIMIT_SIGPENDING, "SIGPENDING"},
        {RLIMIT_MSGQUEUE, "MSGQUEUE"}, {RLIMIT_NICE, "NICE"},   {RLIMIT_RTPRIO, "RTPRIO"},
        {RLIMIT_RTTIME, "RTTIME"},
    };
    // The manager tells the infinite limit as the largest number of 64 bits.
    static_assert(RLIM_INFINITY == UINT64_MAX);

    ResourceLimits limits;
    if (sd_booted() <= 0) {
        if (connection >= 0) {
            close(connection);
        }
        // Without systemd a service begins as process 1 does.
        for (const auto& [resource, name] : kNames) {
            rlimit limit{};
            if (prlimit(1, static_cast<__rlimit_resource>(resource), nullptr, &limit) != 0) {
                return std::nullopt;
            }
            limits.emplace_back(resource, limit);
        }
        return limits;
    }
    // For a limit without a default the manager tells its own, which a service then inherits.
    // systemd lets go of a connection that waits too long, and of all when it executes itself anew.
    std::optional<std::map<std::string, std::uint64_t>> numbers;
    if (connection >= 0) {
        Manager ahead(connection);
        numbers = ahead ? ahead.Numbers() : std::nullopt;
    }
    if (!numbers) {
        numbers = Manager().Numbers();
    }
    if (!numbers) {
        QLIBC_SET_ERROR(CoreError::kUnknown);
        return std::nullopt;
    }
    for (const auto& [resource, name] : kNames) {
        const std::string hard = "DefaultLimit" + std::string(name);
        const auto max = numbers->find(hard);
        const auto current = numbers->find(hard + "Soft");
        if (max == numbers->end() || current == numbers->end()) {
            QLIBC_SET_ERROR(CoreError::kUnknown);
            return std::nullopt;
        }
        limits.emplace_back(resource, rlimit{current->second, max->second});
    }
    return limits;
}
