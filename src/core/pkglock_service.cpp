/*
 * Takes the global lock first and then the package locks in the order given, and ties them to a
 * handle that releases them when destroyed. The service returns a handle even if a lock was
 * refused, so a caller must ask IsLocked before going on.
 */
#include "quorpkg/locks.h"

#include "util/log.h"

#include <utility>

namespace QUORPackageCore {

PackageLockServiceImpl::PackageLockServiceImpl(GlobalLock& globalLock, PackageLock& packageLock)
    : globalLock_(globalLock), packageLock_(packageLock)
{
}

LockHandle::LockHandle(std::vector<std::string> names, GlobalLock& globalLock, PackageLock& packageLock)
    : names_(std::move(names)), globalLock_(globalLock), packageLock_(packageLock)
{
    Lock();
}

LockHandle::~LockHandle()
{
    Unlock();
}

bool LockHandle::Lock()
{
    holdsGlobalLock_ = holdsGlobalLock_ || globalLock_.Lock();
    // Stops at the first refusal but keeps what it has, so another call resumes there: with the
    // second of three names refused, packageLocksHeld_ stays at 1.
    while (holdsGlobalLock_ && packageLocksHeld_ < names_.size() &&
           packageLock_.LockByName(names_[packageLocksHeld_])) {
        ++packageLocksHeld_;
    }
    // With no names, the global lock alone is enough.
    locked_ = holdsGlobalLock_ && packageLocksHeld_ == names_.size();
    return locked_;
}

bool LockHandle::IsLocked() const
{
    return locked_;
}

void LockHandle::Unlock()
{
    for (std::size_t i = 0; i < packageLocksHeld_; ++i) {
        if (!packageLock_.UnlockByName(names_[i])) {
            PKG_LOG(LOG_ERR, "Failed to unlock package lock, name=[%s]", names_[i].c_str());
        }
    }
    // Released last, so it still covers the package locks while they are let go.
    if (holdsGlobalLock_ && !globalLock_.Unlock()) {
        PKG_LOG(LOG_ERR, "Failed to unlock global lock");
    }
    packageLocksHeld_ = 0;
    holdsGlobalLock_ = false;
    locked_ = false;
}

std::unique_ptr<LockHandle> PackageLockServiceImpl::TryLockByName(const std::string& name)
{
    return TryLockByNames({name});
}

std::unique_ptr<LockHandle> PackageLockServiceImpl::TryLockByNames(std::vector<std::string> names)
{
    return std::make_unique<LockHandle>(std::move(names), globalLock_, packageLock_);
}

bool PackageLockServiceImpl::IsLockedByName(const std::string& name)
{
    // A held global lock answers for any name, and the package's own lock is then not asked.
    return globalLock_.IsLocked() || packageLock_.IsLockedByName(name);
}

} // namespace QUORPackageCore
