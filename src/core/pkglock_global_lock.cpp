#include "quorpkg/locks.h"

#include "core/lock_failure.h"

#include "util/log.h"

#include <quor/file.h>

#include <cerrno>

namespace QUORPackageCore {

bool GlobalLockImpl::Lock()
{
    if (depth_ > 0 || QLIBCFileLock(PackageLockId::kTake) == 0) {
        ++depth_;
        return true;
    }
    if (errno == EAGAIN) {
        SYSLOGWhoIsLockingTheFile(kGlobalLockPath);
    } else {
        PKG_LOG(LOG_ERR, "Failed to get global lock, quorerr=[[0x%04X %s:%d]] msg=[%m]", QLIBCErrGet(),
                QLIBCErrorGetFile(), QLIBCErrorGetLine());
    }
    return false;
}

bool GlobalLockImpl::Unlock()
{
    if (depth_ == 0) {
        return true;
    }
    if (depth_ == 1 && QLIBCFileUnlock(PackageLockId::kRelease) != 0) {
        PKG_LOG(LOG_ERR, "Failed to unlock global lock, msg=[%m]");
        return false;
    }
    --depth_;
    return true;
}

bool GlobalLockImpl::IsLocked()
{
    if (depth_ > 0 || QLIBCFileLock(PackageLockId::kProbe) != 0) {
        return true;
    }
    QLIBCFileUnlock(PackageLockId::kRelease);
    return false;
}

} // namespace QUORPackageCore
