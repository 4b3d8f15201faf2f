#include "quorpkg/locks.h"

#include "core/lock_failure.h"
#include "core/package_read_lock.h"
#include "quorpkg/files.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace QUORPackageCore {
namespace {

using namespace std::chrono_literals;

// Anyone who may open a lock file may also hold its lock for as long as he likes.
constexpr mode_t kLockFileMode = 0600;
// An operation holds the global lock before a package's, so what else holds a package's lock is a list that
// reads the package, for no longer than a status query lets the package's script run (10 s), or a process
// that asks whether it is held.
constexpr auto kReaderWait = 11s;
constexpr auto kReaderPoll = 2ms;
// Each round replaces a lock file that was not root's alone, or that another process replaced meanwhile.
constexpr int kLockAttempts = 4;

bool IsRootOnly(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == 0 && (status.st_mode & 077) == 0 &&
           status.st_nlink == 1;
}

bool IsNamedBy(const std::string& path, const struct stat& opened)
{
    struct stat named {};
    return lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A descriptor that someone opened before the mode was narrowed would still reach the old file, so a file
// that was not root's alone is replaced, never mended.
bool ReplaceLockFile(const std::string& path)
{
    return util::MakeFileAnew(path, kLockFileMode) || errno == EEXIST;
}

// Lists hold the lock shared and let go within a status query's time; an operation holds it exclusively, and
// one that finds it so for longer than a question whether it is held takes is refused.
bool TakeFromReaders(int file, bool waitForReaders)
{
    const auto begun = std::chrono::steady_clock::now();
    const auto deadline = begun + kReaderWait;
    while (flock(file, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || !waitForReaders ||
            (flock(file, LOCK_SH | LOCK_NB) != 0 &&
             (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > begun + kQuestionWait))) {
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(kReaderPoll);
    }
    return true;
}

util::UniqueFd TryLockFile(const std::string& path, bool waitForReaders)
{
    if (!IsFileExists(path) && !MakeDirectoryForFile(path, 0755)) {
        PKG_LOG(LOG_ERR, "Failed to create dir for lock, path=[%s]", path.c_str());
        return util::UniqueFd();
    }
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // Without O_CLOEXEC a daemon that a package's script starts would keep the lock for ever.
        util::UniqueFd file(open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode));
        struct stat opened {};
        if (!file && errno != ELOOP && errno != EISDIR) {
            PKG_LOG(LOG_ERR, "Failed to open/create file, path=[%s] msg=[%m]", path.c_str());
            return file;
        }
        if (file && fstat(file.Get(), &opened) == 0 && IsRootOnly(opened)) {
            if (!TakeFromReaders(file.Get(), waitForReaders)) {
                if (errno == EAGAIN) {
                    SYSLOGWhoIsLockingTheFile(path);
                } else {
                    PKG_LOG(LOG_ERR, "Failed to get package lock, path=[%s] msg=[%m]", path.c_str());
                }
                return util::UniqueFd();
            }
            if (IsNamedBy(path, opened)) {
                return file;
            }
            continue; // another process replaced the file meanwhile, and locks the new one
        }
        if (!ReplaceLockFile(path)) {
            PKG_LOG(LOG_ERR, "Failed to open/create file, path=[%s] msg=[%m]", path.c_str());
            return util::UniqueFd();
        }
    }
    PKG_LOG(LOG_ERR, "Failed to get package lock, path=[%s] msg=[replaced meanwhile]", path.c_str());
    return util::UniqueFd();
}

} // namespace

PackageLockImpl::PackageLockImpl() = default;

PackageLockImpl::~PackageLockImpl()
{
    for (const auto& [name, file] : descriptors_) {
        close(file);
    }
}

bool PackageLockImpl::LockByName(const std::string& name)
{
    if (const auto held = depths_.find(name); held != depths_.end()) {
        ++held->second;
        return true;
    }
    if (!util::IsPlainName(name)) {
        return false;
    }
    util::UniqueFd file = TryLockFile(GetLockPath(name), /*waitForReaders=*/true);
    if (!file) {
        return false;
    }
    descriptors_.emplace(name, file.Release());
    depths_.emplace(name, 1);
    return true;
}

bool PackageLockImpl::UnlockByName(const std::string& name)
{
    const auto held = depths_.find(name);
    if (held == depths_.end()) {
        return true;
    }
    if (held->second > 1) {
        --held->second;
        return true;
    }
    const auto file = descriptors_.find(name);
    if (flock(file->second, LOCK_UN) != 0) {
        PKG_LOG(LOG_ERR, "Failed to unlock, name=[%s] msg=[%m]", name.c_str());
        return false;
    }
    close(file->second);
    descriptors_.erase(file);
    depths_.erase(held);
    return true;
}

bool PackageLockImpl::IsLockedByName(const std::string& name)
{
    if (depths_.contains(name)) {
        return true;
    }
    // Nobody holds the lock of a name that has no lock file, and asking about any name must not leave one.
    if (struct stat status{};
        util::IsPlainName(name) && lstat(GetLockPath(name).c_str(), &status) != 0 && errno == ENOENT) {
        return false;
    }
    // Asked without waiting for a list that reads the package.
    const util::UniqueFd file = TryLockFile(GetLockPath(name), /*waitForReaders=*/false);
    return !file;
}

PackageReadLock::PackageReadLock(const std::string& name)
{
    // A package without a lock file has had no operation for a while; one that begins now makes the file
    // unheld, which the caller sees by the intent that it writes first.
    if (!util::IsPlainName(name)) {
        return;
    }
    file_ =
        util::UniqueFd(open(PackageLockImpl::GetLockPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file_ && flock(file_.Get(), LOCK_SH | LOCK_NB) != 0) {
        busy_ = errno == EWOULDBLOCK;
        file_ = util::UniqueFd();
    }
}

std::string PackageLockImpl::GetLockPath(const std::string& name)
{
    return "/var/cache/quorpkg/lock/" + name + ".lock";
}

void PackageLockImpl::EvictLockFileByName(const std::string& name)
{
    if (util::IsPlainName(name)) {
        unlink(GetLockPath(name).c_str());
    }
}

} // namespace QUORPackageCore
