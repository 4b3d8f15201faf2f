/*
 * Runs shell commands, forked children, sockets and mounts for the tests, and throws when the
 * setup of one fails. Children start through ChildProcess, which gives each its own process group.
 * After the fork they share no memory with the test, so Holder and the log collector answer
 * through files under /run, which the test polls with WaitUntil, and InOtherProcess answers
 * through the exit status. SystemLog needs its socket bound and its file created before its
 * collector starts.
 */
#include "support/processes.h"

#include "util/text.h"

#include <quor/api_socket.h>
#include <quor/exec.h>
#include <quor/process_runner.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <netinet/in.h>
#include <random>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace test {
namespace {

constexpr const char* kCollectedLog = "/run/collected-log";

// Takes over /dev/log. The old name must go first, as bind fails on a path that exists.
util::UniqueFd ListenAsSystemLog()
{
    const sockaddr_un address{AF_UNIX, "/dev/log"};
    util::UniqueFd listener(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    unlink(address.sun_path);
    if (bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot listen on /dev/log");
    }
    // Sending to a Unix socket needs write permission on it, and processes of other users log too.
    chmod(address.sun_path, 0666);
    // The collector opens this file without O_CREAT, so it must exist by then. This also drops the
    // messages of an earlier SystemLog.
    WriteFile(kCollectedLog, "");
    // Makes the next syslog() of this process connect anew, to this socket and not to the one it
    // had open.
    closelog();
    return listener;
}

int CollectMessages(int listener)
{
    const util::UniqueFd file(open(kCollectedLog, O_WRONLY | O_APPEND));
    std::string message(1 << 16, '\0');
    ssize_t size = 0;
    // A datagram may be empty, so 0 is no end here; the loop ends only when recv fails, otherwise
    // with the kill of the process.
    while ((size = recv(listener, message.data(), message.size(), 0)) >= 0) {
        util::WriteAll(file.Get(), message.substr(0, size) + "\n");
    }
    return 1;
}

std::string NewReportPath()
{
    static int count = 0;
    return "/run/holder." + std::to_string(++count);
}

} // namespace

std::string MadeSecret(const std::string& stem)
{
    return stem + std::to_string(std::random_device()());
}

// Takes off one line break only: "a\n\n" becomes "a\n". A failing command is no exception here,
// unlike in Shell.
Outcome TryShell(const std::string& commands)
{
    QUORUtils::ProcessRunner shell("/bin/sh", {"sh", "-c", commands});
    const int status = shell.run(QUORUtils::ProcessRunner::Output::kCapture);
    std::string output = shell.getCapturedOutput();
    if (output.ends_with('\n')) {
        output.pop_back();
    }
    return {status, output, shell.getCapturedOutputErr()};
}

std::string Shell(const std::string& commands)
{
    const Outcome outcome = TryShell(commands);
    if (outcome.status != 0) {
        throw std::runtime_error(commands + " gave " + std::to_string(outcome.status) + ": " +
                                 outcome.output + outcome.errors);
    }
    return outcome.output;
}

// The condition is asked before the clock, so it runs at least once. The steady clock keeps a
// change of the system's time from moving the deadline.
bool WaitUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        usleep(10'000);
    }
    return true;
}

// In the child pid_ is 0, so the same setpgid call makes it the leader of its own group there.
ChildProcess::ChildProcess(const std::function<int()>& body) : pid_(QLIBCProcForkEx())
{
    if (pid_ < 0) {
        throw std::runtime_error("cannot fork");
    }
    // On both sides, so that the group exists whichever runs first.
    setpgid(pid_, pid_);
    if (pid_ == 0) {
        try {
            // _exit skips the exit handlers and the stdio buffers that the child copied from the
            // test.
            _exit(body());
        } catch (const std::exception& error) {
            std::cerr << "child process: " << error.what() << '\n';
            // Ends by SIGABRT, so Wait() gives 128 + 6 = 134, which no body returns by answering 0
            // or 1.
            std::abort();
        }
    }
}

// Exit status 3 gives 3, SIGKILL gives 128 + 9 = 137. Call it once, as only the first call has a
// status to collect.
int ChildProcess::Wait()
{
    int status = 0;
    TEMP_FAILURE_RETRY(waitpid(pid_, &status, 0));
    running_ = false;
    return WIFEXITED(status) ? WEXITSTATUS(status) : QUORUtils::ProcessRunner::kKilledBase + WTERMSIG(status);
}

void ChildProcess::Kill()
{
    // After Wait() the pid may belong to another process, so nothing is signalled. The negative
    // pid reaches the whole group, with the tools that the body started.
    if (running_) {
        kill(-pid_, SIGKILL);
        Wait();
    }
}

Holder::Holder(const std::function<bool()>& take) : Holder(take, NewReportPath()) {}

Holder::Holder(const std::function<bool()>& take, const std::string& report)
    : ChildProcess([&] {
          // pause() keeps the process alive, and with it whatever locks or descriptors `take`
          // acquired.
          WriteFile(report, take() ? "held" : "refused");
          return pause();
      })
{
    // If this throws, the base object is complete already, so its destructor still kills the
    // child.
    if (!WaitUntil([&] { return Exists(report); }) || ReadText(report) != "held") {
        throw std::runtime_error("the other process holds nothing");
    }
}

bool InOtherProcess(const std::function<bool()>& question)
{
    const int status = ChildProcess([&] { return question() ? 0 : 1; }).Wait();
    if (status > 1) {
        throw std::runtime_error("the other process ended with " + std::to_string(status));
    }
    return status == 0;
}

std::vector<Strings> ToolCalls(const std::string& tool)
{
    std::vector<Strings> calls;
    for (const std::string& line : ReadLines("/var/log/qvx/" + tool + ".calls")) {
        calls.push_back(line.empty() ? Strings() : util::Split(line, "\t"));
    }
    return calls;
}

std::vector<Json::Value> WebEvents(const std::string& event)
{
    std::vector<Json::Value> pushed;
    for (const std::string& line : ReadLines(QUOR::APISocket::kLogPath)) {
        if (const Json::Value message = J(line); message["event"] == event) {
            pushed.push_back(message["data"]);
        }
    }
    return pushed;
}

void MountVolume(const std::string& path, const std::string& options)
{
    MakeFolder(path);
    Shell("mount -t tmpfs volume -o mode=755," + options + " " + path);
}

util::UniqueFd Listen(std::uint16_t port)
{
    util::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address{AF_INET, htons(port)};
    if (bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.Get(), 1) != 0) {
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
    return listener;
}

void ScriptTool(const std::string& tool, const std::string& shellCommands)
{
    WriteScript("/var/log/qvx/" + tool + ".hook", shellCommands);
}

SystemLog::SystemLog()
    : socket_(ListenAsSystemLog()), collector_([this] { return CollectMessages(socket_.Get()); })
{
}

SystemLog::~SystemLog()
{
    unlink("/dev/log");
    closelog();
}

std::string SystemLog::Text()
{
    // Messages arrive in order, so everything before this one is in the file once it is.
    const std::string mark = "mark " + std::to_string(++marks_) + ".";
    // The period in the mark ends its number, so "mark 1." is not found within "mark 10.".
    syslog(LOG_DEBUG, "%s", mark.c_str());
    WaitUntil([&] { return util::Contains(ReadText(kCollectedLog), mark); });
    return ReadText(kCollectedLog);
}

bool SystemLog::Contains(const std::string& part)
{
    return util::Contains(Text(), part);
}

// ru_maxrss is a high-water mark in KiB that never falls, and it leaves out child processes.
long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// curl prints the status code right after the page, so "hello200" expects a page that ends in
// "hello" with status 200. TryShell lets a refused connection count as one more try.
testing::AssertionResult Serves(const std::string& url, const std::string& expected)
{
    std::string answer;
    const bool served = WaitUntil([&] {
        answer = TryShell("curl --silent --write-out '%{http_code}' " + url).output;
        return answer.ends_with(expected);
    });
    return testing::AssertionResult(served) << url << " answers " << answer;
}

} // namespace test
