#include "quorpkg/locks.h"

#include "core/lock_failure.h"

#include "util/log.h"

#include <quor/file.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace QUORPackageCore {

bool GlobalLockImpl::Lock()
{
    bool taken = depth_ > 0 || QLIBCFileLock(PackageLockId::kTake) == 0;
    // Only a holder that keeps the lock past a question's time makes it busy.
    const auto deadline = std::chrono::steady_clock::now() + kQuestionWait;
    while (!taken && errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kQuestionPoll);
        taken = QLIBCFileLock(PackageLockId::kTake) == 0;
    }
    bool busy = !taken && errno == EAGAIN;
    if (busy) {
        // The refusal names the holder as this finds it; one that has let go since leaves the lock to take.
        std::string holder = FindGlobalLockHolder();
        taken = holder.empty() && QLIBCFileLock(PackageLockId::kTake) == 0;
        busy = !taken && (!holder.empty() || errno == EAGAIN);
        NoteGlobalLockHolder(std::move(holder));
    }
    if (taken) {
        NoteGlobalLockHolder({});
        ++depth_;
        return true;
    }
    if (busy) {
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
