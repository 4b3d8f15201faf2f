#include "quorpkg/locks.h"

#include "core/lock_failure.h"
#include "quorpkg/intents.h"
#include "quorpkg/modules.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/process_runner.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace QUORPackageCore {
namespace {

// The platform's registry of tasks, where each operation writes its intent before its first step.
constexpr char kTaskRegistry[] = "/run/QVXTaskMgr";
constexpr std::size_t kShownOperations = 4;

// Why the lock file cannot be had, or nothing. A missing one is made, as are the folders above it, so an
// unnamed file in the nearest folder that stands tells whether it can be.
std::string LockFileFailure(const std::string& path)
{
    if (const util::UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        file || errno == ELOOP) {
        return {};
    }
    int error = errno;
    for (std::string folder = util::DirName(path); error == ENOENT && folder.size() > 1;
         folder = util::DirName(folder)) {
        if (!util::IsPresent(folder)) {
            continue;
        }
        const util::UniqueFd unnamed(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (unnamed || errno == EOPNOTSUPP || errno == EISDIR) {
            return {};
        }
        error = errno;
    }
    return error == ENOENT ? std::string()
                           : util::Format("path=[%s] err=[%s]", path.c_str(), std::strerror(error));
}

// "install of demo by process 1234" for each operation that has written its intent and lives: the first
// step of every one, so what holds a lock is among them.
std::vector<std::string> LiveOperations(const std::vector<std::string>& names)
{
    std::vector<std::string> candidates = names;
    const std::string folder = std::string(kTaskRegistry) + '/' + kPackageTaskOwner;
    for (const std::string& entry : util::ListDirectory(folder).value_or(std::vector<std::string>{})) {
        if (entry.starts_with(kPackageTaskIdPrefix)) {
            candidates.push_back(entry.substr(std::strlen(kPackageTaskIdPrefix)));
        }
    }
    std::vector<std::string> operations;
    IntentService& intents = Modules::getIntentService();
    for (const std::string& name : candidates) {
        Intent intent;
        if (operations.size() < kShownOperations && intents.GetByName(name, intent) && IsProcessing(intent) &&
            intent.GetPid() != getpid()) {
            std::string operation = util::Format("%s of %s by process %d", intent.GetAction().c_str(),
                                                 name.c_str(), intent.GetPid());
            if (std::ranges::find(operations, operation) == operations.end()) {
                operations.push_back(std::move(operation));
            }
        }
    }
    return operations;
}

// The holder that the last failed take of the lock of all in this thread found, for the refusal that follows.
thread_local std::string seenHolder;

} // namespace

std::string FindGlobalLockHolder()
{
    constexpr std::size_t kLocksLimit = 1 << 20;
    constexpr std::size_t kCommandLimit = 4096;
    constexpr std::size_t kShownCommand = 200;
    struct stat lock {};
    const std::optional<std::string> locks = util::ReadRegularFile("/proc/locks", kLocksLimit);
    if (stat(kGlobalLockPath, &lock) != 0 || !locks) {
        return {};
    }
    const std::string file = util::Format("%02x:%02x:%lu", major(lock.st_dev), minor(lock.st_dev),
                                          static_cast<unsigned long>(lock.st_ino));
    for (const std::string& line : util::Tokenize(*locks, "\n")) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; a waiter's line has "->" after the number.
        const std::vector<std::string> fields = util::Tokenize(line, " ");
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != file) {
            continue;
        }
        const std::string& pid = fields[4];
        std::string command =
            util::ReadRegularFile("/proc/" + pid + "/cmdline", kCommandLimit).value_or(std::string());
        std::ranges::replace_if(
            command, [](char c) { return c < ' ' || c == 0x7f; }, ' ');
        if (command.size() > kShownCommand) {
            command.resize(kShownCommand);
        }
        return util::Format("process %s (%s)", pid.c_str(), util::Trim(command).c_str());
    }
    return {};
}

void NoteGlobalLockHolder(std::string holder)
{
    seenHolder = std::move(holder);
}

std::string LockFailureCause(const std::vector<std::string>& names)
{
    if (geteuid() != 0) {
        return "it needs root";
    }
    std::vector<std::string> paths = {kGlobalLockPath};
    for (const std::string& name : names) {
        paths.push_back(PackageLockImpl::GetLockPath(name));
    }
    for (const std::string& path : paths) {
        if (std::string failure = LockFileFailure(path); !failure.empty()) {
            return failure;
        }
    }
    return {};
}

std::string LockHolderCause(const std::vector<std::string>& names)
{
    const std::vector<std::string> operations = LiveOperations(names);
    // The intent that a holder writes names its operation, and the holder that the take found stands in for
    // one that has written none yet or has ended it.
    std::string holder = !operations.empty()   ? util::Join(operations, ", ")
                         : !seenHolder.empty() ? seenHolder
                                               : FindGlobalLockHolder();
    return util::Format("path=[%s] holder=[%s] Every package operation holds this lock for its whole length, "
                        "and another one holds it: try again when it ends.",
                        kGlobalLockPath, holder.empty() ? "unknown" : holder.c_str());
}

void SYSLOGWhoIsLockingTheFile(const std::string& path)
{
    using QUORUtils::ProcessRunner;
    ProcessRunner lslocks = util::Runner("/sbin/lslocks", {"/sbin/lslocks", "-r", "-n", "-u"});
    if (lslocks.run(ProcessRunner::Output::kCapture) == ProcessRunner::kNotStarted) {
        PKG_LOG(LOG_ERR, "Failed to popen /sbin/lslocks, msg=[%m]");
        return;
    }
    for (const std::string& line : util::Tokenize(lslocks.getCapturedOutput(), "\n")) {
        if (util::Contains(line, path)) {
            PKG_LOG(LOG_WARNING, "Lock is occupied by other process, path=[%s] process=[%s]", path.c_str(),
                    line.c_str());
        }
    }
}

} // namespace QUORPackageCore
