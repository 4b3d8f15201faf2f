#include "core/pkglock.h"

#include "quorpkg/files.h"
#include "util/log.h"
#include "util/path.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace QUORPackageCore {
namespace {

util::UniqueFd TryLockFile(const std::string& path)
{
    if (!IsFileExists(path) && !MakeDirectoryForFile(path, 0755)) {
        PKG_LOG(LOG_ERR, "Failed to create dir for lock, path=[%s]", path.c_str());
        return util::UniqueFd();
    }
    // Without O_CLOEXEC a daemon that a package's script starts would keep the lock for ever.
    util::UniqueFd file(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!file) {
        PKG_LOG(LOG_ERR, "Failed to open/create file, path=[%s] msg=[%m]", path.c_str());
        return file;
    }
    if (flock(file.Get(), LOCK_EX | LOCK_NB) == 0) {
        return file;
    }
    if (errno == EAGAIN) {
        SYSLOGWhoIsLockingTheFile(path);
    } else {
        PKG_LOG(LOG_ERR, "Failed to get package lock, path=[%s] msg=[%m]", path.c_str());
    }
    return util::UniqueFd();
}

} // namespace

bool PackageLockImpl::LockByName(const std::string& name)
{
    if (const auto held = held_.find(name); held != held_.end()) {
        ++held->second.depth;
        return true;
    }
    if (!util::IsPlainName(name)) {
        return false;
    }
    util::UniqueFd file = TryLockFile(GetLockPath(name));
    if (!file) {
        return false;
    }
    held_.emplace(name, HeldLock{std::move(file)});
    return true;
}

bool PackageLockImpl::UnlockByName(const std::string& name)
{
    const auto held = held_.find(name);
    if (held == held_.end()) {
        return true;
    }
    if (held->second.depth > 1) {
        --held->second.depth;
        return true;
    }
    if (flock(held->second.file.Get(), LOCK_UN) != 0) {
        PKG_LOG(LOG_ERR, "Failed to unlock, name=[%s] msg=[%m]", name.c_str());
        return false;
    }
    held_.erase(held);
    return true;
}

bool PackageLockImpl::IsLockedByName(const std::string& name)
{
    if (held_.contains(name) || !LockByName(name)) {
        return true;
    }
    UnlockByName(name);
    return false;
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
