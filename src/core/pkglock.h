/*
 * Declares two levels of locking, one global lock and one lock file for each package, and the
 * service that takes both through a handle. Takes are counted at both levels, so a nested one
 * succeeds at once and only the last release gives the lock up.
 */
#pragma once

#include "quorpkg/locks.h"
#include "util/file.h"

#include <map>

namespace QUORPackageCore {

class GlobalLockImpl : public GlobalLock {
public:
    bool Lock() override;
    bool Unlock() override;
    bool IsLocked() override;

private:
    // Counts nested takes through this object; the underlying file lock is released only on the
    // way from 1 to 0.
    int depth_ = 0;
};

class PackageLockImpl : public PackageLock {
public:
    bool LockByName(const std::string& name) override;
    bool UnlockByName(const std::string& name) override;
    bool IsLockedByName(const std::string& name) override;

    static std::string GetLockPath(const std::string& name);
    static void EvictLockFileByName(const std::string& name);

private:
    struct HeldLock {
        util::UniqueFd file;
        int depth = 1;
    };

    std::map<std::string, HeldLock> held_;
};

class PackageLockServiceImpl : public LockService {
public:
    PackageLockServiceImpl(GlobalLock& globalLock, PackageLock& packageLock)
        : globalLock_(globalLock), packageLock_(packageLock)
    {
    }

    std::unique_ptr<LockHandle> TryLockByName(const std::string& name) override;
    std::unique_ptr<LockHandle> TryLockByNames(std::vector<std::string> names) override;
    bool IsLockedByName(const std::string& name) override;

private:
    // Both locks are borrowed, so they must outlive the service and the handles it gives out.
    GlobalLock& globalLock_;
    PackageLock& packageLock_;
};

} // namespace QUORPackageCore
