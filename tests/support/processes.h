#pragma once

#include "support/files.h"
#include "util/file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace test {

struct Outcome {
    int status;
    std::string output; ///< without its last line break
    std::string errors;
};

Outcome TryShell(const std::string& commands);
/// The output of commands that must succeed; throws when they don't.
std::string Shell(const std::string& commands);

/// A secret made for this run, so that no file of the tests holds it wherever their checkout lies, as a
/// search of the system's folders for it would find.
std::string MadeSecret(const std::string& stem);

/// The start of a shell command that runs what follows under strace: the leak sanitizer cannot work under a
/// tracer.
inline constexpr char kStrace[] = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace ";

/// Polls for up to a minute.
bool WaitUntil(const std::function<bool()>& condition);

/// Waits until the page and its status code end in `expected`, as nginx reloads in its own time.
testing::AssertionResult Serves(const std::string& url, const std::string& expected);

/// Runs a function in a forked process, which is killed when this object goes.
class ChildProcess {
public:
    /// The function's result is the exit status.
    explicit ChildProcess(const std::function<int()>& body);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Kill(); }

    pid_t Pid() const { return pid_; }
    /// The exit status, or 128 plus the signal.
    int Wait();
    /// Kills the process and its process group.
    void Kill();

private:
    pid_t pid_;
    bool running_ = true;
};

/// Another process that has run `take`, which must answer true, and keeps what it took until it is killed.
class Holder : public ChildProcess {
public:
    explicit Holder(const std::function<bool()>& take);

private:
    Holder(const std::function<bool()>& take, const std::string& report);
};

/// The most memory that this process has used so far.
long PeakKiB();

/// What the function answers in another process.
bool InOtherProcess(const std::function<bool()>& question);

/// The calls of a recorded tool, such as "quorqvxnotify": the arguments of each.
std::vector<Strings> ToolCalls(const std::string& tool);
/// Lets a recorded tool end with these shell commands, such as "exit 1".
void ScriptTool(const std::string& tool, const std::string& shellCommands);

/// The data of each event of this name that was pushed to the web clients.
std::vector<Json::Value> WebEvents(const std::string& event);

/// Mounts an empty volume, also over an existing one, with options such as "size=20m,ro".
void MountVolume(const std::string& path, const std::string& options);

/// Keeps a TCP port in use.
util::UniqueFd Listen(std::uint16_t port);

/// Collects what any process sends to the system log while it lives.
class SystemLog {
public:
    SystemLog();
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;
    ~SystemLog();

    std::string Text();
    bool Contains(const std::string& part);

private:
    util::UniqueFd socket_;
    ChildProcess collector_;
    int marks_ = 0;
};

} // namespace test
