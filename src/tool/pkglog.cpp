#include "quorpkg/context.h"
#include "quorpkg/package_info.h"
#include "quorpkg/tool.h"
#include "tool/pkgtool.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/fileop.h>
#include <quor/process_runner.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace QUORPackageTool {
namespace {

constexpr char kLogDir[] = "/var/log/packages";
// Root's alone: see IsRootsAlone.
constexpr mode_t kLogMode = 0600;
constexpr std::size_t kMaxLogMessage = 4351;
constexpr std::size_t kMaxSyslogMessage = 1023;
// A script's message for the user lies in /tmp, which is memory, and root reads it whole.
constexpr std::size_t kScriptMessageLimit = 1024UL * 1024;

// Keeps the latest part of a log that has reached its limit. The caller holds the log's lock; writers that
// append go on at the new end. Only system calls, as it also runs in the forked relay.
bool BoundLog(int log, std::size_t adding)
{
    struct stat status {};
    if (fstat(log, &status) != 0 || static_cast<std::size_t>(status.st_size) + adding < kPackageLogLimit) {
        return true;
    }
    // The log is open for appending only, where pwrite would append too: the latest part moves to the front
    // through an opening of its own.
    const util::UniqueFd copy(open(util::DescriptorPath(log).c_str(), O_RDWR | O_CLOEXEC));
    char block[65536];
    const off_t from = status.st_size - static_cast<off_t>(kPackageLogKept);
    for (off_t done = 0; copy && done < static_cast<off_t>(kPackageLogKept);) {
        const ssize_t count = pread(copy.Get(), block, sizeof block, from + done);
        if (count <= 0 || pwrite(copy.Get(), block, count, done) != count) {
            break;
        }
        done += count;
    }
    return ftruncate(log, static_cast<off_t>(kPackageLogKept)) == 0;
}

// The caller holds the log's lock.
void AppendBlock(int log, std::string_view block)
{
    BoundLog(log, block.size());
    util::WriteAll(log, block);
}

// Copies what a daemon that a script left behind writes into the script's log for as long as it writes, and
// keeps the log bounded.
[[noreturn]] void RelayOutput(int input, int log)
{
    char block[65536];
    while (true) {
        pollfd ready{input, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
            _exit(1);
        }
        flock(log, LOCK_EX);
        const ssize_t count = read(input, block, sizeof block);
        if (count > 0) {
            AppendBlock(log, std::string_view(block, count));
        }
        flock(log, LOCK_UN);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
            _exit(0);
        }
    }
}

void CloseAllBut(int lowest)
{
    if (close_range(lowest, ~0U, 0) == 0) {
        return;
    }
    rlimit limit{};
    const int highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<int>(limit.rlim_cur) : 1024;
    for (int fd = lowest; fd < highest; ++fd) {
        close(fd);
    }
}

// Hands the pipe to a relay of its own that copies what a daemon of the script writes into the log for as
// long as anyone writes it. Forked twice, so that nobody has to wait for the relay, which may outlive this
// process.
void StartRelay(const util::UniqueFd& input, const util::UniqueFd& log)
{
    // An open file of the relay's own, so that its lock and the caller's exclude each other.
    const util::UniqueFd relayLog(
        open(util::DescriptorPath(log.Get()).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!relayLog) {
        return;
    }
    const pid_t middle = fork();
    if (middle == 0) {
        if (fork() == 0 && dup2(input.Get(), STDIN_FILENO) >= 0 && dup2(relayLog.Get(), STDOUT_FILENO) >= 0) {
            CloseAllBut(STDERR_FILENO);
            RelayOutput(STDIN_FILENO, STDOUT_FILENO);
        }
        _exit(0);
    }
    if (middle > 0) {
        TEMP_FAILURE_RETRY(waitpid(middle, nullptr, 0));
    }
}

// Copies into the log what waits in the pipe, under the log's lock. Whether every writer has gone.
bool CopyPending(int input, int log)
{
    char block[65536];
    flock(log, LOCK_EX);
    ssize_t count = 0;
    while ((count = read(input, block, sizeof block)) > 0) {
        AppendBlock(log, std::string_view(block, count));
    }
    flock(log, LOCK_UN);
    return count == 0 || (errno != EAGAIN && errno != EINTR);
}

// Copies a script's output into its log while it runs, until `stop` can be read.
void PumpOutput(int input, int stop, int log)
{
    while (true) {
        pollfd ready[] = {{input, POLLIN, 0}, {stop, POLLIN, 0}};
        if ((poll(ready, 2, -1) < 0 && errno != EINTR) || ready[1].revents != 0 || CopyPending(input, log)) {
            return;
        }
    }
}

// The script writes into a pipe that this process copies into the log, so that all it wrote stands before its
// End line and the log stays bounded. Only when the script has left a daemon that still holds the pipe does a
// relay take it over: forking this process costs more than most scripts do.
int RunWithRelay(QUORUtils::ProcessRunner& runner, const util::UniqueFd& log)
{
    int ends[2];
    if (!log || pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return runner.run(log.Get());
    }
    const util::UniqueFd input(ends[0]);
    util::UniqueFd output(ends[1]);
    if (pipe2(ends, O_CLOEXEC) != 0 || fcntl(output.Get(), F_SETFL, 0) != 0) {
        return runner.run(log.Get());
    }
    const util::UniqueFd stopReader(ends[0]);
    util::UniqueFd stop(ends[1]);
    std::thread pump;
    try {
        pump = std::thread(PumpOutput, input.Get(), stopReader.Get(), log.Get());
    } catch (const std::system_error&) {
        return runner.run(log.Get());
    }
    const int status = runner.run(output.Get());
    output.Close();
    stop.Close();
    pump.join();
    if (!CopyPending(input.Get(), log.Get())) {
        StartRelay(input, log);
    }
    return status;
}

// Anyone who may open a log may also hold its lock, and every operation waits for it; and it holds the output
// of the package's scripts.
bool IsRootsAlone(int fd)
{
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
           (status.st_mode & 077) == 0 && status.st_nlink == 1;
}

// A descriptor that someone opened while others could still open the log would keep reaching it, so a log
// that was not root's alone is replaced by a copy of its latest part, never mended.
bool ReplaceLog(const std::string& path)
{
    std::string kept;
    if (const util::UniqueFd old(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)); old) {
        struct stat status {};
        const off_t size = fstat(old.Get(), &status) == 0 ? status.st_size : 0;
        const off_t from = std::max<off_t>(0, size - static_cast<off_t>(kPackageLogKept));
        kept.resize(static_cast<std::size_t>(size - from));
        const ssize_t count = pread(old.Get(), kept.data(), kept.size(), from);
        kept.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    }
    return util::SaveFile(path, kept, kLogMode);
}

util::UniqueFd OpenPackageLog(const std::string& package)
{
    if (!util::IsPlainName(package)) {
        return util::UniqueFd();
    }
    if (QUORFSMkdirP(kLogDir, kKeepOwner, kKeepGroup, 0755) < 0) {
        PKG_LOG(LOG_ERR, "Failed to create directory for package logs [%s] errno=[%m]", kLogDir);
    }
    const std::string path = PackageLogPath(package);
    constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    util::UniqueFd log(open(path.c_str(), kFlags, kLogMode));
    if (log && !IsRootsAlone(log.Get())) {
        log = ReplaceLog(path) ? util::UniqueFd(open(path.c_str(), kFlags, kLogMode)) : util::UniqueFd();
        if (log && !IsRootsAlone(log.Get())) {
            errno = EPERM;
            log.Close();
        }
    }
    if (!log) {
        PKG_LOG(LOG_ERR, "Failed to open package log [%s] errno=[%m]", path.c_str());
    }
    return log;
}

void WriteLogLine(const util::UniqueFd& log, const std::string& message)
{
    if (log) {
        // Built whole, so that another writer cannot split the line.
        const std::string line = FormatLocalTime(std::time(nullptr), "%Y/%m/%d %H:%M:%S") + '\t' +
                                 message.substr(0, kMaxLogMessage) + '\n';
        flock(log.Get(), LOCK_EX);
        AppendBlock(log.Get(), line);
        flock(log.Get(), LOCK_UN);
    }
    PMSWriteSysLog("%s", message.c_str());
}

// "2026/12/30 15:04:05\t", with which the log's own lines begin.
bool IsFramingLine(std::string_view line, std::string_view word)
{
    constexpr std::size_t kStamp = 19;
    return line.size() > kStamp && line[kStamp] == '\t' && line[4] == '/' && line[13] == ':' &&
           line.find(word, kStamp) != std::string_view::npos;
}

// What the latest command framed in the log wrote between its Begin and End lines: its last lines, each cut
// short.
std::vector<std::string> LatestOutput(const std::string& path)
{
    constexpr std::size_t kLines = 10;
    constexpr std::size_t kTail = 16384;
    constexpr std::size_t kLineLength = 300;
    const util::UniqueFd log(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!log || fstat(log.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return {};
    }
    const off_t from = std::max<off_t>(0, status.st_size - static_cast<off_t>(kTail));
    std::string tail(static_cast<std::size_t>(status.st_size - from), '\0');
    const ssize_t count = pread(log.Get(), tail.data(), tail.size(), from);
    tail.resize(count > 0 ? static_cast<std::size_t>(count) : 0);

    std::vector<std::string_view> lines;
    for (std::size_t begin = 0; begin < tail.size();) {
        const std::size_t end = std::min(tail.find('\n', begin), tail.size());
        lines.emplace_back(tail.data() + begin, end - begin);
        begin = end + 1;
    }
    // Between the last End line and the Begin before it; the first of them may lie before the tail.
    std::size_t end = lines.size();
    while (end > 0 && !IsFramingLine(lines[end - 1], " End ")) {
        --end;
    }
    std::size_t begin = end == 0 ? 0 : end - 1;
    while (begin > 0 && !IsFramingLine(lines[begin - 1], " Begin ")) {
        --begin;
    }
    std::vector<std::string> output;
    for (std::size_t line = begin; line + 1 < end; ++line) {
        if (!IsFramingLine(lines[line], "")) {
            output.emplace_back(lines[line].substr(0, kLineLength));
        }
    }
    if (output.size() > kLines) {
        output.erase(output.begin(), output.end() - kLines);
    }
    return output;
}

util::UniqueFd OpenLogFor(const PackageInfo& info)
{
    util::UniqueFd log = OpenPackageLog(info.package);
    if (!log) {
        PKG_LOG(LOG_ERR, "Failed to open package log for [%s]", info.package.c_str());
    }
    return log;
}

// Runs what `command` names between its Begin and End lines in the package's log, into which `run` writes.
int FramedIn(const util::UniqueFd& log, const PackageInfo& info, PKG_INSTALLATION_TYPE type,
             const std::string& command, const std::function<int(const util::UniqueFd&)>& run)
{
    const std::string subject =
        util::Format("%s %s %s", parseInstallTypeToStr(type), info.package.c_str(), info.version.c_str());

    WriteLogLine(log, util::Format("%s Begin %s", subject.c_str(), command.c_str()));
    const int status = run(log);
    WriteLogLine(log, util::Format("%s End %s ret=[%d]", subject.c_str(), command.c_str(), status));
    return status;
}

int Framed(const PackageInfo& info, PKG_INSTALLATION_TYPE type, const std::string& command,
           const std::function<int(const util::UniqueFd&)>& run)
{
    return FramedIn(OpenLogFor(info), info, type, command, run);
}

// Runs the command between its Begin and End lines in the package's log, into which `run` sends its output.
int RunFramed(const PackageInfo& info, PKG_INSTALLATION_TYPE type, QUORUtils::ProcessRunner& runner,
              int (*run)(QUORUtils::ProcessRunner&, const util::UniqueFd&))
{
    return Framed(info, type, runner.toString(), [&](const util::UniqueFd& log) { return run(runner, log); });
}

} // namespace

const char* parseInstallTypeToStr(PKG_INSTALLATION_TYPE type)
{
    switch (type) {
    case kTypeInstall:
        return "install";
    case kTypeUpgrade:
        return "upgrade";
    case kTypeUninstall:
        return "uninstall";
    case kTypeStart:
        return "start";
    case kTypeStop:
        return "stop";
    case kTypeRestart:
        return "restart";
    default:
        return "(system) trigger";
    }
}

void PMSWriteSysLog(const char* format, ...)
{
    char message[kMaxSyslogMessage + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    util::Log(LOG_INFO, "QUORPKG: %s", message);
}

int PMSRunAndWriteScriptLog(const PackageInfo& info, PKG_INSTALLATION_TYPE type,
                            QUORUtils::ProcessRunner& runner, int /*runOption*/)
{
    return RunFramed(info, type, runner, RunWithRelay);
}

std::size_t DoAndWriteCommandLog(const PackageInfo& info, PKG_INSTALLATION_TYPE type,
                                 std::span<const FileOperation> operations, std::string* cause)
{
    const util::UniqueFd log = OpenLogFor(info);
    std::string failure;
    std::size_t done = 0;
    for (; done < operations.size() && failure.empty(); ++done) {
        const FileOperation& operation = operations[done];
        FramedIn(log, info, type, operation.command, [&](const util::UniqueFd& framing) {
            if (operation.work()) {
                return 0;
            }
            failure = util::Format("path=[%s] err=[%s]", operation.path.c_str(), std::strerror(errno));
            if (framing) {
                flock(framing.Get(), LOCK_EX);
                AppendBlock(framing.Get(), failure + '\n');
                flock(framing.Get(), LOCK_UN);
            }
            return 1;
        });
    }
    if (cause != nullptr) {
        *cause = failure;
    }
    return failure.empty() ? done : done - 1;
}

namespace {

// Why a script that ended so could not even begin: its first line is where such a script goes wrong.
std::string WhyNotStarted(int status, const std::string& path)
{
    constexpr int kNoInterpreter = 127;
    constexpr int kNotExecutable = 126;
    if (status != QUORUtils::ProcessRunner::kNotStarted && status != kNoInterpreter &&
        status != kNotExecutable) {
        return {};
    }
    std::string first(256, '\0');
    const util::UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const ssize_t count = file ? pread(file.Get(), first.data(), first.size(), 0) : -1;
    first.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    first.resize(std::min(first.find('\n'), first.size()));
    if (first.starts_with("#!") && first.ends_with('\r')) {
        return "its first line ends in a carriage return: the script has the line ends of DOS, which no "
               "interpreter takes; convert it (sed -i 's/\\r$//' FILE) and pack the archive again";
    }
    if (status == QUORUtils::ProcessRunner::kNotStarted) {
        return "it could not be started: its first line must name an interpreter that exists, such as "
               "#!/bin/sh";
    }
    return {};
}

} // namespace

std::string PackageLogPath(const std::string& package)
{
    return kLogDir + ("/" + package) + ".log";
}

void NoteScriptOutput(QUORPackageOperation::OperationContext& context, const std::string& package,
                      const std::string& scriptPath)
{
    Json::Value scripts = context.GetData("scripts");
    if (!scripts.isArray() || scripts.empty() || !util::IsPlainName(package)) {
        return;
    }
    Json::Value& script = scripts[scripts.size() - 1];
    if (!script["code"].isInt() || script["code"].asInt() == 0) {
        return;
    }
    const std::string path = PackageLogPath(package);
    script["log"] = path;
    for (const std::string& line : LatestOutput(path)) {
        script["output"].append(line);
    }
    if (const std::string cause = WhyNotStarted(script["code"].asInt(), scriptPath); !cause.empty()) {
        script["cause"] = cause;
    }
    context.SetData("scripts", scripts);
}

std::string ScriptFailure(const std::string& script, const std::string& path, int status,
                          const std::string& package)
{
    if (const std::string why = WhyNotStarted(status, path); !why.empty()) {
        return util::Format("scripts/%s: %s.", script.c_str(), why.c_str());
    }
    const std::string log = PackageLogPath(package);
    if (status > QUORUtils::ProcessRunner::kKilledBase) {
        return util::Format("scripts/%s was ended by signal %d, also once it ran for an hour: its output is "
                            "in %s.",
                            script.c_str(), status - QUORUtils::ProcessRunner::kKilledBase, log.c_str());
    }
    return util::Format("scripts/%s exited with status %d: what it wrote is in the script's message and in "
                        "%s; mend what it names, then try again.",
                        script.c_str(), status, log.c_str());
}

std::string PMSReadPackageLog(const std::string& path)
{
    return ReadScriptFile(path, kScriptMessageLimit).value_or("");
}

} // namespace QUORPackageTool
