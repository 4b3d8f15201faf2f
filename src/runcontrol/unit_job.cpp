#include "runcontrol/unit_job.h"

#include "quorpkg/tool.h"
#include "quorpkg/units.h"
#include "runcontrol/unit_file.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/error.h>
#include <quor/systemd.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace QUORPackageTool::Service {
namespace {

using namespace std::chrono_literals;

constexpr char kSystemctl[] = "/bin/systemctl";
constexpr char kSystemdAnalyze[] = "/bin/systemd-analyze";
// Stands while systemd runs the system.
constexpr char kRunningSystemd[] = "/run/systemd/system";
// The longest start or stop of a package's units, all of them together, also of one whose limit is longer or
// none.
constexpr auto kLongestJob = 1h;
// A job within this is over before its limit could be asked for.
constexpr auto kQuickJob = 1s;
// systemd counts a unit's limit from when it took the job up, which on a busy machine is a while after it was
// asked: it is given this long past the limit to end the job itself, so that the unit's result says timeout.
constexpr auto kSystemdsOwnEnd = 2s;
// A stop that systemd gave up waiting for goes on; it is looked at this often until the limit.
constexpr auto kStatePollInterval = 100ms;
// Each job waits for systemd on a thread of its own, and a package may bring any number of units.
constexpr std::size_t kJobsAtOnce = 32;

// The deadline of the WholeJobDeadline that lives on this thread.
thread_local std::optional<JobDeadline> t_wholeDeadline;

std::string Systemctl(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), kSystemctl);
    arguments.push_back(nullptr);
    std::string output;
    RunCommand(kSystemctl, output, arguments);
    return output;
}

// The unit's limit for the job, as systemd holds it, within the longest.
std::chrono::steady_clock::duration LimitOf(const std::string& unit, UnitJob job)
{
    const char* property =
        job == UnitJob::kStart ? "--property=TimeoutStartUSec" : "--property=TimeoutStopUSec";
    std::string span = Systemctl({"show", property, "--value", "--", unit.c_str()});
    span.erase(span.find_last_not_of(" \n") + 1);
    const auto seconds = SpanSeconds(span);
    const std::chrono::duration<double> longest = kLongestJob;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        seconds && *seconds > 0 ? std::min(std::chrono::duration<double>(*seconds), longest) : longest);
}

// Each line of the list: "ID UNIT TYPE STATE".
void CancelJobsOf(const std::string& unit)
{
    std::istringstream lines(Systemctl({"list-jobs", "--no-legend", "--", unit.c_str()}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string id;
        std::string name;
        if (words >> id >> name && name == unit) {
            Systemctl({"cancel", "--", id.c_str()});
        }
    }
}

void EndUnit(const std::string& unit)
{
    CancelJobsOf(unit);
    if (unit.ends_with(".slice")) {
        QUORSystemdKillSlice(unit);
    } else {
        Systemctl({"kill", "--signal=SIGKILL", "--", unit.c_str()});
    }
}

// systemd may have given up waiting for a stop that goes on, as a stranger's unit has it do at its start's
// limit.
bool IsAtRest(const std::string& unit, UnitJob job)
{
    if (job == UnitJob::kStart) {
        return true;
    }
    const UnitState state = QUORSystemdActiveStatusGet(unit);
    return state != kUnitDeactivating && state != kUnitActivating;
}

// One job of a set, begun at once with the others.
class PendingJob {
public:
    PendingJob(std::string unit, UnitJob job, std::chrono::steady_clock::time_point begun,
               JobDeadline deadline)
        : unit_(std::move(unit)), job_(job), begun_(begun), deadline_(deadline),
          done_(std::async(std::launch::async, [unit = unit_, job] {
              return job == UnitJob::kStart ? QUORSystemdStart(unit) : QUORSystemdStop(unit);
          }))
    {
    }

    // Most jobs are over at once: only a longer one costs asking systemd for its limit.
    bool IsOverBy(std::chrono::steady_clock::time_point moment)
    {
        return done_.wait_until(moment) == std::future_status::ready && IsAtRest(unit_, job_);
    }

    JobDeadline Limit()
    {
        if (!limit_) {
            limit_ = std::min(begun_ + LimitOf(unit_, job_) + kSystemdsOwnEnd, deadline_);
        }
        return *limit_;
    }

    // Of one that IsOverBy found over.
    bool Result() { return done_.get(); }

    bool Finish()
    {
        bool ended = done_.wait_until(Limit()) == std::future_status::ready;
        while (ended && !IsAtRest(unit_, job_) && std::chrono::steady_clock::now() < Limit()) {
            std::this_thread::sleep_for(kStatePollInterval);
        }
        ended = ended && IsAtRest(unit_, job_);
        if (!ended) {
            PKG_LOG(LOG_ERR, "Ended a job that ran past the unit's limit, unit=[%s]", unit_.c_str());
            EndUnit(unit_);
        }
        // The job is gone once cancelled, and with it the wait.
        return done_.get() && ended;
    }

private:
    std::string unit_;
    UnitJob job_;
    std::chrono::steady_clock::time_point begun_;
    JobDeadline deadline_;
    std::future<bool> done_;
    std::optional<JobDeadline> limit_;
};

} // namespace

JobDeadline NextJobDeadline()
{
    return t_wholeDeadline.value_or(std::chrono::steady_clock::now() + kLongestJob);
}

WholeJobDeadline::WholeJobDeadline() : outermost_(!t_wholeDeadline)
{
    t_wholeDeadline = NextJobDeadline();
}

WholeJobDeadline::~WholeJobDeadline()
{
    if (outermost_) {
        t_wholeDeadline.reset();
    }
}

bool RunUnitJobs(const std::vector<std::string>& units, UnitJob job, JobDeadline deadline)
{
    bool succeeded = true;
    for (std::size_t first = 0; first < units.size(); first += kJobsAtOnce) {
        const auto begun = std::chrono::steady_clock::now();
        std::vector<PendingJob> jobs;
        jobs.reserve(std::min(kJobsAtOnce, units.size() - first));
        for (std::size_t index = first; index < units.size() && index < first + kJobsAtOnce; ++index) {
            jobs.emplace_back(units[index], job, begun, deadline);
        }
        std::vector<PendingJob*> longer;
        for (PendingJob& pending : jobs) {
            if (pending.IsOverBy(begun + kQuickJob)) {
                succeeded = pending.Result() && succeeded;
            } else {
                longer.push_back(&pending);
            }
        }
        // Each is ended at its own limit, whichever of them runs longest.
        std::ranges::sort(longer, {}, [](PendingJob* pending) { return pending->Limit(); });
        for (PendingJob* pending : longer) {
            succeeded = pending->Finish() && succeeded;
        }
    }
    if (!succeeded) {
        QLIBC_SET_ERROR(CoreError::kUnknown);
    }
    return succeeded;
}

bool RunUnitJob(const std::string& unit, UnitJob job)
{
    return RunUnitJobs({unit}, job, NextJobDeadline());
}

namespace {

// What systemd shows of a unit: its "Id", "LoadState", "FragmentPath" and "DropInPaths", blank-separated.
using ShownUnit = std::map<std::string, std::string>;

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using SystemdBus = std::unique_ptr<sd_bus, BusCloser>;

constexpr char kSystemdService[] = "org.freedesktop.systemd1";
constexpr char kSystemdObject[] = "/org/freedesktop/systemd1";
constexpr char kManagerInterface[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnitInterface[] = "org.freedesktop.systemd1.Unit";
constexpr std::uint64_t kBusCallTimeoutUsec = 10'000'000;

// systemd's own socket, which answers root without the message bus: a question costs no process.
constexpr char kSystemdSocket[] = "/run/systemd/private";
constexpr char kSystemdAddress[] = "unix:path=/run/systemd/private";
// systemd drops a connection that has not said who it is within 90 seconds.
constexpr auto kAheadFor = 30s;

// The connection that waits on this thread for the workers' next child while a ConnectionAhead lives there,
// and the child that may take it.
struct Ahead {
    bool wanted = false;
    util::UniqueFd socket;
    std::chrono::steady_clock::time_point made;
    pid_t taker = 0;
};
thread_local Ahead t_ahead;

void ConnectAhead()
{
    util::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{.sun_family = AF_UNIX};
    std::strncpy(address.sun_path, kSystemdSocket, sizeof address.sun_path - 1);
    if (socket && connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        t_ahead.socket = std::move(socket);
        t_ahead.made = std::chrono::steady_clock::now();
    }
}

// The connection made ahead, where this process is the child that it waits for and systemd still holds it;
// else none. systemd says nothing before it is spoken to, so anything to read is its end.
util::UniqueFd TakeAhead()
{
    if (t_ahead.taker != getpid()) {
        return util::UniqueFd();
    }
    util::UniqueFd socket = std::move(t_ahead.socket);
    pollfd waiting{.fd = socket.Get(), .events = POLLIN};
    const bool held =
        socket && std::chrono::steady_clock::now() - t_ahead.made < kAheadFor && poll(&waiting, 1, 0) == 0;
    return held ? std::move(socket) : util::UniqueFd();
}

SystemdBus StartedBus(util::UniqueFd connected)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return {};
    }
    SystemdBus owned(bus);
    // The bus owns a descriptor that it was given.
    const bool addressed = connected ? sd_bus_set_fd(bus, connected.Get(), connected.Get()) >= 0
                                     : sd_bus_set_address(bus, kSystemdAddress) >= 0;
    if (connected && addressed) {
        connected.Release();
    }
    if (!addressed || sd_bus_start(bus) < 0 || sd_bus_set_method_call_timeout(bus, kBusCallTimeoutUsec) < 0) {
        return {};
    }
    return owned;
}

SystemdBus OpenSystemd()
{
    if (util::UniqueFd ahead = TakeAhead()) {
        if (SystemdBus bus = StartedBus(std::move(ahead))) {
            return bus;
        }
    }
    return StartedBus(util::UniqueFd());
}

// The strings of a property's value.
std::optional<std::vector<std::string>> TextsOf(sd_bus_message* reply)
{
    char** values = nullptr;
    const bool read =
        sd_bus_message_enter_container(reply, 'v', "as") > 0 && sd_bus_message_read_strv(reply, &values) >= 0;
    std::vector<std::string> texts;
    for (char** value = values; value && *value; ++value) {
        texts.emplace_back(*value);
        std::free(*value);
    }
    std::free(static_cast<void*>(values));
    return read ? std::optional(std::move(texts)) : std::nullopt;
}

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

Message MethodCall(sd_bus* bus, const char* object, const char* interface, const char* method)
{
    sd_bus_message* call = nullptr;
    return Message(sd_bus_message_new_method_call(bus, &call, kSystemdService, object, interface, method) >= 0
                       ? call
                       : nullptr);
}

Message PropertyCall(sd_bus* bus, const char* object, const char* interface, const char* name)
{
    Message call = MethodCall(bus, object, "org.freedesktop.DBus.Properties", "Get");
    return call && sd_bus_message_append(call.get(), "ss", interface, name) >= 0 ? std::move(call) : nullptr;
}

// Sends the calls together and gives their replies, errors too, in the same order, so that they cost
// systemd's answer once rather than once each; nothing for a call that could not be sent or got no answer.
std::vector<Message> CallTogether(sd_bus* bus, const std::vector<Message>& calls)
{
    struct Pending {
        Message reply;
        sd_bus_slot* slot = nullptr;
        bool answered = false;
    };
    std::vector<Pending> pending(calls.size());
    const auto onReply = [](sd_bus_message* reply, void* data, sd_bus_error* /*error*/) {
        auto* one = static_cast<Pending*>(data);
        one->reply.reset(sd_bus_message_ref(reply));
        one->answered = true;
        return 0;
    };
    std::size_t waiting = 0;
    for (std::size_t call = 0; call < calls.size(); ++call) {
        if (calls[call] && sd_bus_call_async(bus, &pending[call].slot, calls[call].get(), onReply,
                                             &pending[call], kBusCallTimeoutUsec) >= 0) {
            ++waiting;
        } else {
            pending[call].answered = true;
        }
    }
    // sd-bus answers a call that timed out itself, so the wait ends; the bound is for a broken connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kBusCallTimeoutUsec);
    const auto unanswered = [&] {
        return std::ranges::any_of(pending, [](const Pending& one) { return !one.answered; });
    };
    while (waiting > 0 && unanswered()) {
        const int processed = sd_bus_process(bus, nullptr);
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (processed < 0 ||
            (processed == 0 &&
             (left.count() <= 0 || sd_bus_wait(bus, static_cast<std::uint64_t>(left.count())) < 0))) {
            break;
        }
    }
    std::vector<Message> replies;
    for (Pending& one : pending) {
        // A call still waiting is dropped with its slot, so that no answer reaches it later.
        sd_bus_slot_unref(one.slot);
        replies.push_back(std::move(one.reply));
    }
    return replies;
}

bool IsAnswer(const Message& reply)
{
    return reply && !sd_bus_message_is_method_error(reply.get(), nullptr);
}

// The properties of a unit that tell where it stands.
constexpr const char* kShownTexts[] = {"Id", "LoadState", "FragmentPath"};
constexpr char kShownTextsList[] = "DropInPaths";

// As "systemctl show" does: systemd loads a unit of any name that it asks for, "not-found" where nothing is.
// All units are loaded in one exchange and their properties read in a second; with the folders that systemd
// reads units from, which come in the first.
std::optional<std::vector<ShownUnit>> ShowUnits(sd_bus* bus, const std::vector<std::string>& units,
                                                std::vector<std::string>& folders)
{
    std::vector<Message> loads;
    for (const std::string& unit : units) {
        Message call = MethodCall(bus, kSystemdObject, kManagerInterface, "LoadUnit");
        loads.push_back(call && sd_bus_message_append(call.get(), "s", unit.c_str()) >= 0 ? std::move(call)
                                                                                          : nullptr);
    }
    loads.push_back(PropertyCall(bus, kSystemdObject, kManagerInterface, "UnitPath"));
    std::vector<Message> loaded = CallTogether(bus, loads);
    const auto unitPath = IsAnswer(loaded.back()) ? TextsOf(loaded.back().get()) : std::nullopt;
    if (!unitPath) {
        return std::nullopt;
    }
    folders = *unitPath;

    std::vector<Message> gets;
    for (std::size_t unit = 0; unit < units.size(); ++unit) {
        const char* path = nullptr;
        if (!IsAnswer(loaded[unit]) || sd_bus_message_read(loaded[unit].get(), "o", &path) < 0) {
            return std::nullopt;
        }
        for (const char* name : kShownTexts) {
            gets.push_back(PropertyCall(bus, path, kUnitInterface, name));
        }
        gets.push_back(PropertyCall(bus, path, kUnitInterface, kShownTextsList));
    }
    const std::vector<Message> values = CallTogether(bus, gets);
    std::vector<ShownUnit> shown(units.size());
    std::size_t next = 0;
    for (ShownUnit& one : shown) {
        for (const char* name : kShownTexts) {
            const char* text = nullptr;
            const Message& value = values[next++];
            if (!IsAnswer(value) || sd_bus_message_read(value.get(), "v", "s", &text) < 0) {
                return std::nullopt;
            }
            one[name] = text ? text : "";
        }
        const Message& value = values[next++];
        const auto dropIns = IsAnswer(value) ? TextsOf(value.get()) : std::nullopt;
        if (!dropIns) {
            return std::nullopt;
        }
        one[kShownTextsList] = util::Join(*dropIns, " ");
    }
    return shown;
}

} // namespace

std::optional<std::map<std::string, std::vector<std::string>>>
WhereUnitsStand(const std::vector<std::string>& units)
{
    std::map<std::string, std::vector<std::string>> standing;
    if (units.empty()) {
        return standing;
    }
    // systemd shows no template, whose files its folders show.
    std::vector<std::string> asked;
    std::ranges::copy_if(units, std::back_inserter(asked),
                         [](const std::string& unit) { return unit.find("@.") == std::string::npos; });
    // Where systemd does not run, as in an image being made, the folders that it will read are all it knows.
    struct stat running {};
    const bool booted = lstat(kRunningSystemd, &running) == 0 && S_ISDIR(running.st_mode);
    std::vector<ShownUnit> shown;
    std::optional<std::vector<std::string>> folders;
    if (booted) {
        const SystemdBus bus = OpenSystemd();
        std::vector<std::string> paths;
        if (auto units = bus ? ShowUnits(bus.get(), asked, paths) : std::nullopt) {
            shown = std::move(*units);
            folders = std::move(paths);
        }
    } else if (std::string text;
               RunCommand(kSystemdAnalyze, text, {kSystemdAnalyze, "unit-paths", nullptr}) == 0) {
        std::istringstream lines(text);
        folders.emplace();
        for (std::string folder; std::getline(lines, folder);) {
            folders->push_back(folder);
        }
    }
    if (!folders || (booted && shown.size() != asked.size())) {
        PKG_LOG(LOG_ERR, "Failed to ask systemd for the units %s", util::Join(units, ",").c_str());
        return std::nullopt;
    }
    for (std::size_t unit = 0; unit < shown.size(); ++unit) {
        ShownUnit& one = shown[unit];
        std::vector<std::string>& places = standing[asked[unit]];
        if (one["Id"] != asked[unit]) {
            places.push_back("an alias of " + one["Id"]);
        }
        std::istringstream paths(one["FragmentPath"] + ' ' + one["DropInPaths"]);
        for (std::string path; paths >> path;) {
            places.push_back(path);
        }
        // A slice needs no file, and systemd loads one of any name.
        if (places.empty() && one["LoadState"] != "not-found" && one["LoadState"] != "loaded") {
            places.push_back("systemd, where it is " + one["LoadState"]);
        }
    }
    // systemd shows no file or drop-in of a unit that it has not loaded since they came. Most of the folders
    // that it reads do not exist.
    for (const std::string& folder : *folders) {
        const util::UniqueFd opened(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        for (const std::string& name : opened ? units : std::vector<std::string>()) {
            std::vector<std::string>& places = standing[name];
            for (const char* suffix : {"", ".d"}) {
                const std::string entry = name + suffix;
                const std::string path = std::string(folder).append("/").append(entry);
                struct stat status {};
                if (fstatat(opened.Get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    std::ranges::count(places, path) == 0) {
                    places.push_back(path);
                }
            }
        }
    }
    std::erase_if(standing, [](const auto& entry) { return entry.second.empty(); });
    return standing;
}

namespace {

// Enablement: systemd follows these links at the next boot, or when the unit that wants is loaded anew.
constexpr std::string_view kDependencyFolders[] = {".wants", ".requires", ".upholds"};
constexpr char kNoSuchUnit[] = "org.freedesktop.systemd1.NoSuchUnit";

std::string IdentityText(const struct stat& status)
{
    return util::Format("%ju:%ju:%o:%jd:%ld.%ld:%ld.%ld", static_cast<std::uintmax_t>(status.st_dev),
                        static_cast<std::uintmax_t>(status.st_ino), status.st_mode,
                        static_cast<std::intmax_t>(status.st_size), status.st_mtim.tv_sec,
                        status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec);
}

// The entry as it stands, and what a link leads to, and each file of a drop-in folder: a package's unit is a
// link into its payload, which an upgrade replaces behind the link.
std::string EntryIdentity(int folder, const std::string& name)
{
    struct stat status {};
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return "?";
    }
    std::string identity = IdentityText(status);
    if (S_ISLNK(status.st_mode)) {
        identity += fstatat(folder, name.c_str(), &status, 0) == 0 ? " " + IdentityText(status) : " ?";
    } else if (S_ISDIR(status.st_mode)) {
        const util::UniqueFd dropIns = util::OpenDirectoryAt(folder, name);
        for (const std::string& file :
             dropIns ? util::ListDirectory(dropIns.Get()).value_or(std::vector<std::string>())
                     : std::vector<std::string>()) {
            identity += " " + file + "=" + EntryIdentity(dropIns.Get(), file);
        }
    }
    return identity;
}

// The unit that an entry of the folder is the file or the drop-ins of; nothing for enablement.
std::optional<std::string> UnitOfEntry(const std::string& name)
{
    if (std::ranges::any_of(kDependencyFolders,
                            [&](std::string_view suffix) { return name.ends_with(suffix); })) {
        return std::nullopt;
    }
    return name.ends_with(".d") ? name.substr(0, name.size() - 2) : name;
}

// Units whose name tells nothing of what systemd holds: instances of a template, and units of a type-wide or
// prefix drop-in, have other names.
bool StandsForOthers(const std::string& unit)
{
    const std::size_t dot = unit.rfind('.');
    return unit.find("@.") != std::string::npos || dot == std::string::npos || dot == 0 ||
           unit[dot - 1] == '-';
}

// Whether systemd holds one of the units loaded whose file or drop-ins (the unit's flag) changed, as GetUnit
// tells without loading it; all asked together.
bool HasLoadedAny(sd_bus* bus, const std::map<std::string, bool>& units)
{
    std::vector<std::pair<std::string, bool>> asked;
    std::vector<Message> lookups;
    for (const auto& [unit, dropIns] : units) {
        if (StandsForOthers(unit)) {
            return true;
        }
        Message call = MethodCall(bus, kSystemdObject, kManagerInterface, "GetUnit");
        lookups.push_back(call && sd_bus_message_append(call.get(), "s", unit.c_str()) >= 0 ? std::move(call)
                                                                                            : nullptr);
        asked.emplace_back(unit, dropIns);
    }
    const std::vector<Message> found = CallTogether(bus, lookups);
    std::vector<Message> gets;
    std::vector<std::size_t> loaded;
    for (std::size_t unit = 0; unit < asked.size(); ++unit) {
        const char* path = nullptr;
        // A unit that systemd has not loaded is one that it does not know; any other failure counts as
        // loaded.
        if (found[unit] && sd_bus_message_is_method_error(found[unit].get(), kNoSuchUnit)) {
            continue;
        }
        if (!IsAnswer(found[unit]) || sd_bus_message_read(found[unit].get(), "o", &path) < 0) {
            return true;
        }
        gets.push_back(PropertyCall(bus, path, kUnitInterface, "LoadState"));
        gets.push_back(PropertyCall(bus, path, kUnitInterface, "FragmentPath"));
        loaded.push_back(unit);
    }
    const std::vector<Message> values = CallTogether(bus, gets);
    for (std::size_t one = 0; one < loaded.size(); ++one) {
        const auto& [unit, dropIns] = asked[loaded[one]];
        const char* state = nullptr;
        const char* file = nullptr;
        if (!IsAnswer(values[2 * one]) || sd_bus_message_read(values[2 * one].get(), "v", "s", &state) < 0 ||
            !IsAnswer(values[2 * one + 1]) ||
            sd_bus_message_read(values[2 * one + 1].get(), "v", "s", &file) < 0) {
            return true;
        }
        // A unit that systemd looked for and found nowhere it looks for again, once the folder has changed.
        // The slice that a package's scripts ran in before its file came systemd made up without one; that
        // file names the slice and sets nothing that systemd acts on.
        const bool madeUpSlice = !dropIns && unit.ends_with(".slice") && std::string_view(file).empty();
        if (std::string_view(state) != "not-found" && !(std::string_view(state) == "loaded" && madeUpSlice)) {
            return true;
        }
    }
    return false;
}

std::map<std::string, std::string> UnitFolderEntries()
{
    std::map<std::string, std::string> entries;
    const util::UniqueFd folder = util::OpenDirectoryAt(AT_FDCWD, kLocalUnitDir);
    for (const std::string& name :
         folder ? util::ListDirectory(folder.Get()).value_or(std::vector<std::string>())
                : std::vector<std::string>()) {
        entries[name] = EntryIdentity(folder.Get(), name);
    }
    return entries;
}

} // namespace

ConnectionAhead::ConnectionAhead() : outermost_(!t_ahead.wanted)
{
    struct stat running {};
    if (outermost_ && lstat(kRunningSystemd, &running) == 0 && S_ISDIR(running.st_mode)) {
        t_ahead.wanted = true;
        ConnectAhead();
    }
}

ConnectionAhead::~ConnectionAhead()
{
    if (outermost_) {
        t_ahead = Ahead();
    }
}

void HandConnectionToChild(bool inChild)
{
    if (inChild) {
        t_ahead.taker = getpid();
    } else if (t_ahead.socket) {
        t_ahead.socket.Close();
        ConnectAhead();
    }
}

UnitFolderState UnitFolderNow()
{
    UnitFolderState state{.entries = UnitFolderEntries()};
    // systemd takes the connection up while the operation goes on, rather than when it is asked over it.
    struct stat running {};
    if (lstat(kRunningSystemd, &running) == 0 && S_ISDIR(running.st_mode)) {
        state.systemd = std::shared_ptr<sd_bus>(OpenSystemd().release(), BusCloser());
    }
    return state;
}

bool MustReloadSince(const UnitFolderState& before)
{
    const std::map<std::string, std::string> now = UnitFolderEntries();
    // Each unit, and whether its drop-ins changed.
    std::map<std::string, bool> changed;
    for (const auto& [one, other] : {std::pair{&before.entries, &now}, std::pair{&now, &before.entries}}) {
        for (const auto& [name, identity] : *one) {
            if (const auto found = other->find(name); found == other->end() || found->second != identity) {
                if (const auto unit = UnitOfEntry(name)) {
                    changed[*unit] = changed[*unit] || name.ends_with(".d");
                }
            }
        }
    }
    if (changed.empty()) {
        return false;
    }
    // The connection of another process, as after a fork, is not this one's to use.
    const SystemdBus own =
        before.systemd && sd_bus_is_open(before.systemd.get()) > 0 ? SystemdBus() : OpenSystemd();
    sd_bus* bus = own ? own.get() : before.systemd.get();
    return !bus || HasLoadedAny(bus, changed);
}

std::string DaemonReloadFailure()
{
    // systemd refuses to reload while its runtime folder has less than this free: it keeps its state there.
    constexpr std::uint64_t kReloadRoom = 16ULL * 1024 * 1024;
    constexpr char kRuntimeFolder[] = "/run/systemd";
    struct statvfs status {};
    const int error = statvfs(kRuntimeFolder, &status) != 0 ? errno
                      : std::uint64_t{status.f_bfree} * status.f_bsize < kReloadRoom || status.f_ffree == 0
                          ? ENOSPC
                          : 0;
    if (error != 0) {
        return util::Format("path=[%s] err=[%s]", kRuntimeFolder, std::strerror(error));
    }
    return "systemd refused the reload or could not be reached, its journal says why";
}

} // namespace QUORPackageTool::Service
