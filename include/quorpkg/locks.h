#pragma once

#include "quorpkg/export.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

// All of these locks exclude other processes only, and nest within one. None of them waits.

namespace QUORPackageCore {

/// The one lock that every package operation of the system holds.
class QUORPKG_API GlobalLock {
public:
    virtual ~GlobalLock();

    virtual bool Lock() = 0;
    /// Undoes one Lock. False only when the last release fails.
    virtual bool Unlock() = 0;
    /// True when this process or any other holds the lock.
    virtual bool IsLocked() = 0;
};

/// One lock for each package. A name that is not a single path component cannot be locked.
class QUORPKG_API PackageLock {
public:
    virtual ~PackageLock();

    virtual bool LockByName(const std::string& name) = 0;
    /// Undoes one LockByName. False only when the last release fails.
    virtual bool UnlockByName(const std::string& name) = 0;
    /// True when this process holds the lock, or cannot take it.
    virtual bool IsLockedByName(const std::string& name) = 0;
};

/// Holds the global lock and the locks of some packages while it lives. Test IsLocked() before the work.
class QUORPKG_API LockHandle {
public:
    /// Calls Lock().
    LockHandle(std::vector<std::string> names, GlobalLock& globalLock, PackageLock& packageLock);
    ~LockHandle();
    LockHandle(const LockHandle&) = delete;
    LockHandle& operator=(const LockHandle&) = delete;

    /// Takes the global lock, then the packages' in order, as far as the handle doesn't hold them yet.
    /// It stops at the first that is busy; what it took stays held until Unlock().
    bool Lock();
    bool IsLocked() const;
    /// Releases exactly what the handle holds, the global lock last.
    void Unlock();

private:
    bool locked_ = false;
    std::vector<std::string> names_;
    GlobalLock& globalLock_;
    PackageLock& packageLock_;
    bool holdsGlobalLock_ = false;
    std::size_t packageLocksHeld_ = 0;
};

/// How operations take their locks.
class QUORPKG_API LockService {
public:
    virtual ~LockService();

    /// Always returns a handle, locked or not.
    virtual std::unique_ptr<LockHandle> TryLockByName(const std::string& name) = 0;
    /// An empty list takes the global lock alone.
    virtual std::unique_ptr<LockHandle> TryLockByNames(std::vector<std::string> names) = 0;
    /// True while any process holds the global lock or the package's.
    virtual bool IsLockedByName(const std::string& name) = 0;
};

/// Logs a warning for each process that holds a lock on `path`.
/// The system's numbered package lock, taken once however often this process nests it.
class QUORPKG_API GlobalLockImpl : public GlobalLock {
public:
    GlobalLockImpl();
    ~GlobalLockImpl() override;
    bool Lock() override;
    bool Unlock() override;
    bool IsLocked() override;

private:
    int depth_ = 0;
};

/// One lock file for each package, taken once however often this process nests it.
class QUORPKG_API PackageLockImpl : public PackageLock {
public:
    PackageLockImpl();
    ~PackageLockImpl() override;
    PackageLockImpl(const PackageLockImpl&) = delete;
    PackageLockImpl& operator=(const PackageLockImpl&) = delete;

    bool LockByName(const std::string& name) override;
    bool UnlockByName(const std::string& name) override;
    bool IsLockedByName(const std::string& name) override;

    static std::string GetLockPath(const std::string& name);
    static void EvictLockFileByName(const std::string& name);

private:
    std::map<std::string, int> descriptors_; ///< of the lock files held
    std::map<std::string, int> depths_;      ///< how often each is held, at least 1
};

class QUORPKG_API PackageLockServiceImpl : public LockService {
public:
    PackageLockServiceImpl(GlobalLock& globalLock, PackageLock& packageLock);
    ~PackageLockServiceImpl() override;

    std::unique_ptr<LockHandle> TryLockByName(const std::string& name) override;
    std::unique_ptr<LockHandle> TryLockByNames(std::vector<std::string> names) override;
    bool IsLockedByName(const std::string& name) override;

private:
    GlobalLock& globalLock_;
    PackageLock& packageLock_;
};

QUORPKG_API void SYSLOGWhoIsLockingTheFile(const std::string& path);

} // namespace QUORPackageCore
