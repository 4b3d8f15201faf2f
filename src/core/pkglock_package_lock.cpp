#include "quorpkg/locks.h"

#include "quorpkg/files.h"
#include "util/log.h"
#include "util/path.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace QUORPackageCore {
namespace {

// The descriptor of the locked file, or -1.
int TryLockFile(const std::string& path)
{
    if (!IsFileExists(path) && !MakeDirectoryForFile(path, 0755)) {
        PKG_LOG(LOG_ERR, "Failed to create dir for lock, path=[%s]", path.c_str());
        return -1;
    }
    // Without O_CLOEXEC a daemon that a package's script starts would keep the lock for ever.
    const int file = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) {
        PKG_LOG(LOG_ERR, "Failed to open/create file, path=[%s] msg=[%m]", path.c_str());
        return -1;
    }
    if (flock(file, LOCK_EX | LOCK_NB) == 0) {
        return file;
    }
    if (errno == EAGAIN) {
        SYSLOGWhoIsLockingTheFile(path);
    } else {
        PKG_LOG(LOG_ERR, "Failed to get package lock, path=[%s] msg=[%m]", path.c_str());
    }
    close(file);
    return -1;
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
    const int file = TryLockFile(GetLockPath(name));
    if (file < 0) {
        return false;
    }
    descriptors_.emplace(name, file);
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
    if (depths_.contains(name) || !LockByName(name)) {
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
