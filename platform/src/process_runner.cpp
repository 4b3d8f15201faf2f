#include <quor/process_runner.h>

#include "support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <linux/magic.h>
#include <linux/sched.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace QUORUtils {
namespace {

using platform::Descriptor;
using Environment = std::map<std::string, std::string>;

struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    std::string home;
};

std::optional<Identity> LookUpIdentity(const std::string& userName)
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[16384];
    if (getpwnam_r(userName.c_str(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        errno = EINVAL;
        return std::nullopt;
    }
    Identity identity{entry.pw_uid, entry.pw_gid, {}, entry.pw_dir};
    int count = 32;
    do {
        identity.groups.resize(count);
    } while (getgrouplist(userName.c_str(), identity.gid, identity.groups.data(), &count) < 0);
    identity.groups.resize(count);
    return identity;
}

// Through the caller's terminal another user could type commands for root. A new session would also take the
// child out of the caller's process group, and so keep an interrupt from it.
bool LeaveTerminal()
{
    const Descriptor terminal(open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    return terminal < 0 || ioctl(terminal, TIOCNOTTY) == 0;
}

// The child shares the host's memory until it execs, and the C library's calls would change the credentials
// of every thread that the host has. The system calls change the calling thread's alone, which is all of the
// child; they also make it undumpable, so that the user cannot look into that memory meanwhile.
#ifdef SYS_setuid32
constexpr long kSetGroups = SYS_setgroups32;
constexpr long kSetGid = SYS_setgid32;
constexpr long kSetUid = SYS_setuid32;
#else
constexpr long kSetGroups = SYS_setgroups;
constexpr long kSetGid = SYS_setgid;
constexpr long kSetUid = SYS_setuid;
#endif

bool TakeOn(const Identity& identity)
{
    // The caller's directory may be closed to the user.
    return LeaveTerminal() && syscall(kSetGroups, identity.groups.size(), identity.groups.data()) == 0 &&
           syscall(kSetGid, identity.gid) == 0 && syscall(kSetUid, identity.uid) == 0 && chdir("/") == 0;
}

// What a service of root's begins with, and so a package's program, whoever runs it and wherever the caller
// works: the limits that systemd gives a service, its umask for one and the root folder. This comes before
// the child takes on another account, which could not raise a hard limit.
constexpr mode_t kServiceUmask = 022;

bool BeginAsService(const platform::ResourceLimits& limits)
{
    for (const auto& [resource, limit] : limits) {
        // A caller without the privilege to raise a hard limit gives the child its own.
        rlimit closest = limit;
        rlimit own{};
        if (setrlimit(resource, &closest) != 0) {
            if (errno != EPERM || getrlimit(resource, &own) != 0) {
                return false;
            }
            closest.rlim_max = std::min(limit.rlim_max, own.rlim_max);
            closest.rlim_cur = std::min(limit.rlim_cur, closest.rlim_max);
            if (setrlimit(resource, &closest) != 0) {
                return false;
            }
        }
    }
    umask(kServiceUmask);
    return chdir("/") == 0;
}

// Asked once for the process. systemd takes a new connection up a millisecond or two after it is made, so the
// first runner of a process makes the one that asks, whether or not its own program needs them: a process
// that runs one program mostly runs more, and what it does until then hides that wait. A connection is only
// its maker's: a child forked meanwhile closes its copy.
std::mutex limitsMutex;
std::optional<platform::ResourceLimits> knownLimits;
int limitsConnection = -1;
pid_t limitsConnectionMaker = 0;

// What a parent made before it forked this process is the parent's to ask over.
void ForgetParentsConnection()
{
    if (limitsConnection >= 0 && limitsConnectionMaker != getpid()) {
        close(limitsConnection);
        limitsConnection = -1;
    }
}

void ConnectForLimits()
{
    const std::scoped_lock lock(limitsMutex);
    ForgetParentsConnection();
    if (!knownLimits && limitsConnection < 0) {
        limitsConnection = platform::ConnectToManager();
        limitsConnectionMaker = getpid();
    }
}

std::optional<platform::ResourceLimits> LimitsOfAService()
{
    const std::scoped_lock lock(limitsMutex);
    if (!knownLimits) {
        ForgetParentsConnection();
        knownLimits = platform::ServiceLimits(std::exchange(limitsConnection, -1));
    }
    return knownLimits;
}

// The user's name and home folder that a child of this process gets when it runs as the caller's own account.
std::optional<std::pair<std::string, std::string>> OwnAccount()
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[16384];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return std::pair<std::string, std::string>(entry.pw_name, entry.pw_dir);
}

std::vector<std::string> EntriesOf(const Environment& added, bool inherits)
{
    std::vector<std::string> entries;
    for (char** entry = inherits ? environ : nullptr; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (!added.contains(std::string(text.substr(0, text.find('='))))) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : added) {
        entries.emplace_back(name).append("=").append(value);
    }
    return entries;
}

std::vector<char*> Pointers(const std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A host that has closed its standard streams gets their numbers for new descriptors, which the child's
// redirections would then overwrite.
Descriptor AboveStandardStreams(int fd)
{
    return Descriptor(fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

void ResetSignals()
{
    for (int number = 1; number < NSIG; ++number) {
        std::signal(number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
// clone3 that shares the caller's memory and stack until the child's exec, as vfork does, which a C function
// cannot do: the child returns first and would overwrite the caller's return address, so that waits in a
// register instead. Like vfork, the child must not return from the function that called it. Gives the child's
// number or -errno.
extern "C" __attribute__((visibility("hidden"), returns_twice)) long QuorCloneInto(clone_args* arguments,
                                                                                   std::size_t size);
asm(R"(
    .text
    .globl QuorCloneInto
    .hidden QuorCloneInto
    .type QuorCloneInto, @function
QuorCloneInto:
    endbr64
    popq %rdx
    movl $435, %eax
    syscall
    pushq %rdx
    ret
    .size QuorCloneInto, .-QuorCloneInto
)");

constexpr std::uint64_t kSharing = CLONE_VM | CLONE_VFORK;
#else
// Elsewhere the child gets a copy, as with fork: it shares nothing with the C library's state for threads,
// so it may make only plain system calls until its exec.
long QuorCloneInto(clone_args* arguments, std::size_t size)
{
    const long child = syscall(SYS_clone3, arguments, size);
    return child < 0 ? -errno : child;
}

constexpr std::uint64_t kSharing = 0;
#endif

// What makes a new process begin in the cgroup of this folder.
clone_args IntoCgroup(int cgroupFolder)
{
    clone_args arguments{};
    arguments.flags = CLONE_INTO_CGROUP | kSharing;
    arguments.exit_signal = SIGCHLD;
    arguments.cgroup = static_cast<std::uint64_t>(cgroupFolder);
    return arguments;
}

pid_t ChildOrFailure(long cloned)
{
    if (cloned < 0) {
        errno = static_cast<int>(-cloned);
        return -1;
    }
    return static_cast<pid_t>(cloned);
}

/// Runs `becomeProgram`, which must end in an exec or an exit, in a new process, which begins in the cgroup
/// of `birthplace` unless that is negative. A child that waits for the caller before its exec must not share
/// the caller's memory, which keeps the caller waiting meanwhile.
template <typename Body>
pid_t StartChild(const Body& becomeProgram, bool waitsForCaller, int birthplace = -1)
{
    // None of the host's handlers may run in the child.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    // A fork costs more than a short command does, and the more the larger the host is.
    clone_args into = IntoCgroup(birthplace);
    const pid_t child = birthplace >= 0  ? ChildOrFailure(QuorCloneInto(&into, sizeof into))
                        : waitsForCaller ? fork()
                                         : vfork();
    if (child == 0) {
        ResetSignals();
        becomeProgram();
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return child;
}

int Wait(pid_t child, bool& killed)
{
    int status = 0;
    if (TEMP_FAILURE_RETRY(waitpid(child, &status, 0)) < 0) {
        return ProcessRunner::kNotStarted;
    }
    killed = WIFSIGNALED(status);
    return killed ? ProcessRunner::kKilledBase + WTERMSIG(status) : WEXITSTATUS(status);
}

// The child goes on once the caller has written a byte; without one it gives up with ECANCELED.
bool AwaitCaller(int reader, int callersWriter)
{
    char go = 0;
    if (close(callersWriter) == 0 && TEMP_FAILURE_RETRY(read(reader, &go, 1)) == 1) {
        return true;
    }
    errno = ECANCELED;
    return false;
}

// How often a limited run looks at what the child has written, and, without a process descriptor, whether it
// has ended.
constexpr std::chrono::milliseconds kCheckInterval{10};

std::size_t SizeOf(int fd)
{
    struct stat status {};
    return fd >= 0 && fstat(fd, &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
}

// Waits until the child has ended, without reaping it, or until the time has passed.
bool WaitForEnd(pid_t child, int exitDescriptor, std::chrono::milliseconds time)
{
    if (exitDescriptor >= 0) {
        pollfd ended{exitDescriptor, POLLIN, 0};
        return poll(&ended, 1, static_cast<int>(time.count())) > 0;
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child) {
        return true;
    }
    const timespec pause{0, static_cast<long>(std::chrono::nanoseconds(time).count())};
    nanosleep(&pause, nullptr);
    return false;
}

std::string Captured(int fd)
{
    std::string text(static_cast<std::size_t>(std::max<off_t>(lseek(fd, 0, SEEK_END), 0)), '\0');
    text.resize(std::max<ssize_t>(pread(fd, text.data(), text.size(), 0), 0));
    return text;
}

// A shared scope is a folder of the slice's control group that systemd does not know of: a child begins in it
// without the wait that a move into a unit's scope costs, and what kills the slice kills it.
constexpr std::string_view kSharedScopePrefix = "quorpkg-shared-";

Descriptor OpenControlGroup(const std::string& group)
{
    Descriptor folder(open(("/sys/fs/cgroup" + group).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct statfs system {};
    if (folder < 0 || fstatfs(folder, &system) != 0 || system.f_type != CGROUP2_SUPER_MAGIC) {
        return Descriptor();
    }
    return folder;
}

// The names of the shared scopes below the slice's control group.
std::vector<std::string> SharedScopesIn(int slice)
{
    std::vector<std::string> names;
    const Descriptor listed(openat(slice, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* folder = listed < 0 ? nullptr : fdopendir(dup(listed));
    for (const dirent* entry = folder ? readdir(folder) : nullptr; entry != nullptr;
         entry = readdir(folder)) {
        if (entry->d_type == DT_DIR && std::string_view(entry->d_name).starts_with(kSharedScopePrefix)) {
            names.emplace_back(entry->d_name);
        }
    }
    if (folder != nullptr) {
        closedir(folder);
    }
    return names;
}

// A new shared scope below the slice, by its name. Those that earlier callers left empty go first: only the
// holder of the package's lock asks for one.
std::string MakeSharedScope(const std::string& sliceGroup)
{
    const Descriptor slice = OpenControlGroup(sliceGroup);
    if (slice < 0) {
        return "";
    }
    for (const std::string& left : SharedScopesIn(slice)) {
        unlinkat(slice, left.c_str(), AT_REMOVEDIR);
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const std::string name = std::string(kSharedScopePrefix) + std::to_string(getpid()) + "-" +
                             std::to_string(std::chrono::nanoseconds(now).count());
    return mkdirat(slice, name.c_str(), 0755) == 0 ? name : "";
}

// Kills what runs in the shared scope and removes it once it is empty.
void EndSharedScope(int slice, const std::string& name)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const Descriptor kill(openat(slice, (name + "/cgroup.kill").c_str(), O_WRONLY | O_CLOEXEC));
    if (kill >= 0 && TEMP_FAILURE_RETRY(write(kill, "1", 1)) == 1) {
        // The folder goes once the kernel has reaped the last of its processes.
        while (unlinkat(slice, name.c_str(), AT_REMOVEDIR) != 0 && errno == EBUSY &&
               std::chrono::steady_clock::now() < deadline) {
            const timespec pause{0, 1'000'000};
            nanosleep(&pause, nullptr);
        }
    }
}

std::mutex sharedScopesMutex;
std::map<std::string, std::weak_ptr<SharedScope::State>> sharedScopes;

std::shared_ptr<SharedScope::State> SharedScopeOf(const std::string& slice)
{
    const std::scoped_lock lock(sharedScopesMutex);
    const auto found = sharedScopes.find(slice);
    return found == sharedScopes.end() ? nullptr : found->second.lock();
}

} // namespace

struct SharedScope::State {
    explicit State(std::string slice) : slice_(std::move(slice)) { Begin(); }
    ~State() { End(); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    const std::string& Slice() const { return slice_; }

    // The scope's folder, else negative.
    int Birthplace()
    {
        const std::scoped_lock lock(mutex_);
        if (abandoned_) {
            abandoned_ = false;
            Begin();
        }
        if (started_.valid()) {
            sliceGroup_ = started_.get().value_or("");
            scope_ = sliceGroup_.empty() ? "" : MakeSharedScope(sliceGroup_);
            if (!scope_.empty()) {
                folder_ = OpenControlGroup(sliceGroup_ + "/" + scope_);
            }
        }
        return folder_;
    }

    // The scope's folder has gone, or the kernel cannot begin a child in a cgroup: the runs make their own.
    void Forget()
    {
        const std::scoped_lock lock(mutex_);
        folder_ = Descriptor();
    }

    // The slice is about to stop, and takes the scope with it; a later run asks for both anew.
    void Abandon()
    {
        const std::scoped_lock lock(mutex_);
        End();
        abandoned_ = true;
    }

private:
    // systemd takes longer to start the slice than the caller takes to come to its first run.
    void Begin()
    {
        try {
            started_ = std::async(std::launch::async, platform::StartSlice, slice_);
        } catch (const std::system_error&) {
            std::promise<std::optional<std::string>> now;
            now.set_value(platform::StartSlice(slice_));
            started_ = now.get_future();
        }
    }

    void End()
    {
        if (started_.valid()) {
            started_.wait();
        }
        started_ = {};
        // Only an empty one goes: what the runs left behind keeps it.
        if (!scope_.empty()) {
            rmdir(("/sys/fs/cgroup" + sliceGroup_ + "/" + scope_).c_str());
        }
        folder_ = Descriptor();
        scope_.clear();
        sliceGroup_.clear();
    }

    const std::string slice_;
    std::mutex mutex_;
    std::future<std::optional<std::string>> started_;
    bool abandoned_ = false;
    std::string sliceGroup_;
    std::string scope_;
    Descriptor folder_;
};

SharedScope::SharedScope(const std::string& slice)
{
    if (!platform::NeedsScope(slice) || SharedScopeOf(slice)) {
        return;
    }
    state_ = std::make_shared<State>(slice);
    const std::scoped_lock lock(sharedScopesMutex);
    sharedScopes[slice] = state_;
}

SharedScope::~SharedScope()
{
    if (state_) {
        const std::scoped_lock lock(sharedScopesMutex);
        sharedScopes.erase(state_->Slice());
    }
}

ProcessRunner::ProcessRunner(std::string program, std::vector<std::string> argv)
    : program_(std::move(program)), argv_(std::move(argv))
{
    if (argv_.empty()) {
        argv_.push_back(program_);
    }
    ConnectForLimits();
}

void ProcessRunner::addEnv(const std::string& name, const std::string& value)
{
    environment_[name] = value;
}

void ProcessRunner::dropInheritedEnv()
{
    inherits_ = false;
}

void ProcessRunner::setRuntimeIdentity(const std::string& userName)
{
    userName_ = userName;
}

void ProcessRunner::setSlice(const std::string& slice)
{
    slice_ = slice;
}

void ProcessRunner::setLimits(std::chrono::milliseconds timeLimit, std::size_t outputLimit)
{
    timeLimit_ = timeLimit;
    outputLimit_ = outputLimit;
}

int ProcessRunner::run(Output output)
{
    if (output == Output::kDiscard) {
        return spawnAndWait(-1, -1);
    }
    // Files and not pipes: a pipe stays open for as long as a daemon of the child lives.
    const Descriptor outputFile(memfd_create("output", MFD_CLOEXEC));
    const Descriptor errorFile(memfd_create("errors", MFD_CLOEXEC));
    if (outputFile < 0 || errorFile < 0) {
        return kNotStarted;
    }
    const int status = spawnAndWait(outputFile, errorFile);
    capturedOutput_ = Captured(outputFile);
    capturedErrors_ = Captured(errorFile);
    return status;
}

int ProcessRunner::run(int outputDescriptor)
{
    return spawnAndWait(outputDescriptor, outputDescriptor);
}

std::string ProcessRunner::toString() const
{
    std::string text = program_;
    for (std::size_t i = 1; i < argv_.size(); ++i) {
        text += " " + argv_[i];
    }
    return text;
}

int ProcessRunner::spawnAndWait(int outputDescriptor, int errorDescriptor)
{
    Environment added = environment_;
    std::optional<Identity> identity;
    if (userName_) {
        identity = LookUpIdentity(*userName_);
        if (!identity) {
            return kNotStarted;
        }
        added.insert({{"USER", *userName_}, {"LOGNAME", *userName_}, {"HOME", identity->home}});
    } else if (const auto own = inherits_ ? std::nullopt : OwnAccount()) {
        added.insert({{"USER", own->first}, {"LOGNAME", own->first}, {"HOME", own->second}});
    }
    const std::optional<platform::ResourceLimits> limits = inherits_ ? std::nullopt : LimitsOfAService();
    if (!inherits_ && !limits) {
        return kNotStarted;
    }
    const std::vector<std::string> environment = EntriesOf(added, inherits_);
    const std::vector<char*> envp = Pointers(environment);
    const std::vector<char*> argv = Pointers(argv_);

    const Descriptor null = AboveStandardStreams(Descriptor(open("/dev/null", O_RDWR | O_CLOEXEC)));
    const Descriptor output = AboveStandardStreams(outputDescriptor < 0 ? null : outputDescriptor);
    const Descriptor errors = AboveStandardStreams(errorDescriptor < 0 ? null : errorDescriptor);
    // The child reports a failed start through this pipe, which a successful exec closes.
    int ends[2];
    if (output < 0 || errors < 0 || pipe2(ends, O_CLOEXEC) != 0) {
        return kNotStarted;
    }
    const Descriptor reportReader(ends[0]);
    Descriptor reportWriter = AboveStandardStreams(Descriptor(ends[1]));
    // A child begins in the slice's shared scope when there is one. Else a scoped child waits before its exec
    // until systemd has moved it, so that nothing that it starts is left outside the scope.
    const std::shared_ptr<SharedScope::State> shared = slice_ ? SharedScopeOf(*slice_) : nullptr;
    const int birthplace = shared ? shared->Birthplace() : -1;
    bool scoped = false;
    Descriptor goReader;
    Descriptor goWriter;
    const auto prepareMove = [&] {
        scoped = slice_ && platform::NeedsScope(*slice_);
        if (scoped && pipe2(ends, O_CLOEXEC) == 0) {
            goReader = AboveStandardStreams(Descriptor(ends[0]));
            goWriter = AboveStandardStreams(Descriptor(ends[1]));
        }
        return !scoped || (goReader >= 0 && goWriter >= 0);
    };
    if (birthplace < 0 && !prepareMove()) {
        return kNotStarted;
    }

    const bool limited = timeLimit_.has_value();
    const auto becomeProgram = [&] {
        close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
        // A group of its own, so that what it starts can be killed with it. It then no longer gets the
        // terminal's interrupt, but it ends anyway.
        if (limited) {
            setpgid(0, 0);
        }
        if ((!scoped || AwaitCaller(goReader, goWriter)) && dup2(null, STDIN_FILENO) >= 0 &&
            dup2(output, STDOUT_FILENO) >= 0 && dup2(errors, STDERR_FILENO) >= 0 &&
            (!limits || BeginAsService(*limits)) && (!identity || TakeOn(*identity))) {
            execve(program_.c_str(), argv.data(), envp.data());
        }
        const int error = errno;
        _exit(write(reportWriter, &error, sizeof error) < 0 ? 2 : 1);
    };
    pid_t child = reportWriter < 0 ? -1 : StartChild(becomeProgram, scoped, birthplace);
    if (child < 0 && birthplace >= 0 && reportWriter >= 0) {
        shared->Forget();
        child = prepareMove() ? StartChild(becomeProgram, scoped) : -1;
    }
    if (child < 0) {
        return kNotStarted;
    }
    if (scoped && platform::PlaceInScope(child, *slice_)) {
        TEMP_FAILURE_RETRY(write(goWriter, "", 1));
    }
    goWriter = Descriptor();

    reportWriter = Descriptor();
    int startError = 0;
    const bool started = TEMP_FAILURE_RETRY(read(reportReader, &startError, sizeof startError)) == 0;
    cutOff_ = false;
    const int status = started && limited ? waitWithinLimits(child, outputDescriptor, errorDescriptor)
                                          : Wait(child, killed_);
    if (!started) {
        errno = startError;
        return kNotStarted;
    }
    return status;
}

int ProcessRunner::waitWithinLimits(pid_t child, int outputDescriptor, int errorDescriptor)
{
    using Clock = std::chrono::steady_clock;
    // Captured output is memory, and a child that cannot be stopped otherwise could fill it.
    const bool captured = outputDescriptor >= 0 && outputDescriptor != errorDescriptor;
    const Descriptor exit(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    const Clock::time_point deadline = Clock::now() + *timeLimit_;
    while (true) {
        const Clock::duration left = deadline - Clock::now();
        const bool tooMuch = captured && SizeOf(outputDescriptor) + SizeOf(errorDescriptor) > outputLimit_;
        if (tooMuch || left <= Clock::duration::zero()) {
            cutOff_ = true;
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            break;
        }
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(left);
        if (WaitForEnd(child, exit, captured || exit < 0 ? std::min(rest, kCheckInterval) : rest)) {
            break;
        }
    }
    return Wait(child, killed_);
}

} // namespace QUORUtils

void platform::EndSharedScopes(const std::string& slice, const std::string& controlGroup)
{
    if (const auto shared = QUORUtils::SharedScopeOf(slice)) {
        shared->Abandon();
    }
    const Descriptor folder = QUORUtils::OpenControlGroup(controlGroup);
    for (const std::string& name :
         folder < 0 ? std::vector<std::string>() : QUORUtils::SharedScopesIn(folder)) {
        QUORUtils::EndSharedScope(folder, name);
    }
}
