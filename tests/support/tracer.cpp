#include "support/tracer.h"

#include "util/wakeup.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>

#include <gtest/gtest.h>

namespace test {
namespace {

struct CallNumbers {
    CallKind kind;
    std::uint32_t arch;
    std::vector<std::uint32_t> numbers;
    /// The argument that holds the flags of an open, or -1 where every call counts.
    int flagsArgument = -1;
};

// By number, as a traced program may be built for either architecture, whatever this one is built for.
const CallNumbers kCallNumbers[] = {
    {CallKind::kRename, AUDIT_ARCH_X86_64, {82, 264, 316}},
    {CallKind::kUnlink, AUDIT_ARCH_X86_64, {87, 263}},
    {CallKind::kWrite, AUDIT_ARCH_X86_64, {1}},
    {CallKind::kFork, AUDIT_ARCH_X86_64, {56, 57, 58, 435}},
    {CallKind::kMkdir, AUDIT_ARCH_X86_64, {83, 258}},
    {CallKind::kRmdir, AUDIT_ARCH_X86_64, {84}},
    {CallKind::kSymlink, AUDIT_ARCH_X86_64, {88, 266}},
    {CallKind::kLink, AUDIT_ARCH_X86_64, {86, 265}},
    {CallKind::kChown, AUDIT_ARCH_X86_64, {92, 93, 94, 260}},
    {CallKind::kChmod, AUDIT_ARCH_X86_64, {90, 91, 268, 452}},
    {CallKind::kFsync, AUDIT_ARCH_X86_64, {74, 75}},
    {CallKind::kFlock, AUDIT_ARCH_X86_64, {73}},
    {CallKind::kCreate, AUDIT_ARCH_X86_64, {85}},
    {CallKind::kCreate, AUDIT_ARCH_X86_64, {2}, 1},
    {CallKind::kCreate, AUDIT_ARCH_X86_64, {257}, 2},
    {CallKind::kRename, AUDIT_ARCH_I386, {38, 302, 353}},
    {CallKind::kUnlink, AUDIT_ARCH_I386, {10, 301}},
    {CallKind::kWrite, AUDIT_ARCH_I386, {4}},
    {CallKind::kFork, AUDIT_ARCH_I386, {2, 120, 190, 435}},
    {CallKind::kMkdir, AUDIT_ARCH_I386, {39, 296}},
    {CallKind::kRmdir, AUDIT_ARCH_I386, {40}},
    {CallKind::kSymlink, AUDIT_ARCH_I386, {83, 304}},
    {CallKind::kLink, AUDIT_ARCH_I386, {9, 303}},
    {CallKind::kChown, AUDIT_ARCH_I386, {16, 95, 182, 198, 207, 212, 298}},
    {CallKind::kChmod, AUDIT_ARCH_I386, {15, 94, 306, 452}},
    {CallKind::kFsync, AUDIT_ARCH_I386, {118, 148}},
    {CallKind::kFlock, AUDIT_ARCH_I386, {143}},
    {CallKind::kCreate, AUDIT_ARCH_I386, {8}},
    {CallKind::kCreate, AUDIT_ARCH_I386, {5}, 1},
    {CallKind::kCreate, AUDIT_ARCH_I386, {295}, 2},
};

const std::pair<const char*, CallKind> kCallKindNames[] = {
    {"rename", CallKind::kRename},   {"unlink", CallKind::kUnlink}, {"write", CallKind::kWrite},
    {"fork", CallKind::kFork},       {"mkdir", CallKind::kMkdir},   {"rmdir", CallKind::kRmdir},
    {"symlink", CallKind::kSymlink}, {"link", CallKind::kLink},     {"chown", CallKind::kChown},
    {"chmod", CallKind::kChmod},     {"fsync", CallKind::kFsync},   {"flock", CallKind::kFlock},
    {"create", CallKind::kCreate},
};

// A filter that stops the process for its tracer on entry to each call of the kind, and lets all others
// pass: the tracer then sees only those. An open counts only with O_CREAT, which both architectures give the
// same value, in the low word of its flags.
std::vector<sock_filter> FilterOf(CallKind kind)
{
    std::vector<sock_filter> filter;
    for (const CallNumbers& entry : kCallNumbers) {
        if (entry.kind != kind) {
            continue;
        }
        const bool byFlags = entry.flagsArgument >= 0;
        if (byFlags && entry.numbers.size() != 1) {
            throw std::logic_error("a check of the flags follows one number");
        }
        // A number and its verdict, and the check of the flags between them.
        const std::uint8_t block = byFlags ? 4 : 2;
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, entry.arch, 0,
                                  static_cast<std::uint8_t>(1 + block * entry.numbers.size())));
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        for (const std::uint32_t number : entry.numbers) {
            filter.push_back(
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, static_cast<std::uint8_t>(block - 1)));
            if (byFlags) {
                const auto flags = static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                                              entry.flagsArgument * sizeof(std::uint64_t));
                filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags));
                filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1));
            }
            filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
        }
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return filter;
}

} // namespace

CallKind CallKindNamed(const std::string& name)
{
    for (const auto& [word, kind] : kCallKindNames) {
        if (name == word) {
            return kind;
        }
    }
    throw std::invalid_argument("no kind of call is named " + name);
}

namespace {

[[noreturn]] void ExecTraced(const Strings& command, CallKind kind)
{
    std::vector<char*> arguments;
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    std::vector<sock_filter> filter = FilterOf(kind);
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // The leak sanitizer cannot work under a tracer.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", ((sanitizer ? std::string(sanitizer) + ":" : "") + "detect_leaks=0").c_str(), 1);
    setpgid(0, 0);
    // What the program answers is no concern of the trace.
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 && raise(SIGSTOP) == 0 &&
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0) {
        execv(arguments.front(), arguments.data());
    }
    _exit(127);
}

int ExitStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Longer than any one command of a case takes on a loaded machine, and short enough that the case fails
// with what hung in place of running into the time limit of its program.
constexpr std::chrono::seconds kRunLimit(120);

std::string FileText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every process of the sandbox, with where it waits, and the locks that are held: read from /proc alone, as a
// child that this thread made would be reaped by the tracer's wait. Adds those that `tracer` traces.
std::string WhatHangs(pid_t tracer, std::vector<pid_t>& traced)
{
    std::ostringstream report;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string command = FileText(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        std::string state;
        std::string tracerPid;
        std::istringstream status(FileText(entry.path() / "status"));
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("State:")) {
                state = line.substr(7);
            } else if (line.starts_with("TracerPid:")) {
                tracerPid = line.substr(11);
            }
        }
        if (tracerPid == std::to_string(tracer)) {
            traced.push_back(std::stoi(pid));
        }
        std::string call = FileText(entry.path() / "syscall");
        call = call.substr(0, call.find(' '));
        report << pid << " [" << state << "] tracer " << tracerPid << " call " << call << " wchan "
               << FileText(entry.path() / "wchan") << ": " << command << "\n";
    }
    report << "locks:\n" << FileText("/proc/locks");
    return report.str();
}

// Ends a run that outlives the limit, and says what it waited for.
class Watchdog {
public:
    explicit Watchdog(pid_t group)
        : thread_([this, group, tracer = gettid()] {
              std::unique_lock lock(guard_);
              if (!ended_.wait_for(lock, kRunLimit, [this] { return done_; })) {
                  std::vector<pid_t> traced;
                  ADD_FAILURE() << "the traced run did not end within " << kRunLimit.count() << " s:\n"
                                << WhatHangs(tracer, traced);
                  kill(-group, SIGKILL);
                  for (const pid_t pid : traced) {
                      kill(pid, SIGKILL);
                  }
              }
          })
    {
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog()
    {
        util::ChangeAndWake(guard_, ended_, [this] { done_ = true; });
        thread_.join();
    }

private:
    std::mutex guard_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace

TracedRun RunTraced(const Strings& command, CallKind kind, long killAt)
{
    const pid_t root = fork();
    if (root < 0) {
        throw std::runtime_error("fork failed");
    }
    if (root == 0) {
        ExecTraced(command, kind);
    }
    int status = 0;
    if (waitpid(root, &status, 0) != root || !WIFSTOPPED(status)) {
        throw std::runtime_error("the traced program did not start");
    }
    constexpr long kOptions = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                              PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    ptrace(PTRACE_SETOPTIONS, root, nullptr, kOptions);
    ptrace(PTRACE_CONT, root, nullptr, nullptr);

    TracedRun run{.status = -1, .calls = 0, .killed = false};
    std::set<pid_t> traced = {root};
    const Watchdog watchdog(root);
    // Until no process is left: one whose fork was under way at the kill reports only afterwards.
    for (;;) {
        const pid_t pid = waitpid(-1, &status, __WALL);
        if (pid < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            traced.erase(pid);
            if (pid == root) {
                run.status = ExitStatus(status);
            }
            continue;
        }
        // A new process may report before the event of its parent does.
        traced.insert(pid);
        const bool entersCall = status >> 8 == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8));
        if (!run.killed && entersCall && ++run.calls == killAt) {
            run.killed = true;
        }
        if (run.killed) {
            // A process that is stopped dies without making its call; those that run, where they are.
            for (const pid_t process : traced) {
                kill(process, SIGKILL);
            }
            continue;
        }
        // Event stops pass nothing on, nor does the first stop of a new process.
        const int signal = WSTOPSIG(status);
        const bool passed = signal != SIGTRAP && signal != SIGSTOP;
        ptrace(PTRACE_CONT, pid, nullptr, passed ? signal : 0);
    }
    return run;
}

} // namespace test
