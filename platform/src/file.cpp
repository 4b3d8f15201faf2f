#include <quor/file.h>

#include "support.h"

#include <quor/error.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using platform::Descriptor;

constexpr int kLockFileAttempts = 4;

struct HeldLock {
    pid_t holder = 0;
    int takes = 0;
    Descriptor file;
};

HeldLock& OwnPackageLock()
{
    // A forked child inherits this record, but the lock stays its parent's.
    static HeldLock lock;
    if (lock.holder != getpid()) {
        lock = {getpid(), 0, Descriptor()};
    }
    return lock;
}

bool IsPackageLockId(int id)
{
    return id == PackageLockId::kTake || id == PackageLockId::kProbe || id == PackageLockId::kRelease;
}

} // namespace

bool QLIBCFileExist(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

bool QLIBCFileCheckDir(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool QUOREAIsHiddenDir(const std::string& name)
{
    return name == "@attributes";
}

int QLIBCFileTouch(const std::string& path)
{
    const Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (file < 0 || futimens(file, nullptr) != 0) {
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
        return -1;
    }
    return 0;
}

int QLIBCFileReplaceSubStr(const std::string& path, const std::string& from, const std::string& to)
{
    auto text = platform::ReadText(path);
    if (!text || from.empty()) {
        return -1;
    }
    int count = 0;
    for (std::size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size(), ++count) {
        text->replace(at, from.size(), to);
    }
    return count == 0 || platform::ReplaceText(path, *text) ? count : -1;
}

int QLIBCFileLock(int id)
{
    if (!IsPackageLockId(id)) {
        errno = EINVAL;
        return -1;
    }
    HeldLock& lock = OwnPackageLock();
    if (lock.takes == 0) {
        Descriptor file = platform::OpenLockFile("pkg");
        if (file < 0 || flock(file, LOCK_EX | LOCK_NB) != 0) {
            return -1;
        }
        lock.file = std::move(file);
    }
    ++lock.takes;
    return 0;
}

int QLIBCFileUnlock(int id)
{
    HeldLock& lock = OwnPackageLock();
    if (!IsPackageLockId(id) || lock.takes == 0) {
        errno = EINVAL;
        return -1;
    }
    if (--lock.takes == 0) {
        // Closing alone would leave the lock with a forked child.
        flock(lock.file, LOCK_UN);
        lock.file = Descriptor();
    }
    return 0;
}

int QLIBCFileLockTimeByFile(const std::string& path, int seconds)
{
    using namespace std::chrono_literals;
    Descriptor file;
    for (int attempt = 0; attempt < kLockFileAttempts && file < 0; ++attempt) {
        // Root's alone: anyone who may open a lock file may also hold its lock for as long as he likes. A
        // file that someone else made, or that others may open, is replaced, as the library does with its
        // locks.
        file = Descriptor(open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        struct stat opened {};
        if (file < 0 && errno != ELOOP) {
            break;
        }
        if (file < 0 || fstat(file, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != geteuid() ||
            (opened.st_mode & 077) != 0 || opened.st_nlink != 1) {
            file = Descriptor();
            unlink(path.c_str());
        }
    }
    if (file < 0) {
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (flock(file, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return file.Release();
}
