#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;

constexpr char kGlobal[] = "/run/quorsdk/lock/lock_pkg";

std::string LockOf(const std::string& package)
{
    return "/var/cache/quorpkg/lock/" + package + ".lock";
}

// Asks a program of its own, as a forked test would inherit this process's count of what it holds.
bool IsHeld(const std::string& path)
{
    return TryShell("flock -n " + path + " true").status != 0;
}

TEST(Locks, NestInOneProcessAndAreReleasedOnce)
{
    LockService& locks = Modules::getPackageLockService();
    auto outer = locks.TryLockByNames({"a", "b"});
    auto inner = locks.TryLockByName("a");
    ASSERT_TRUE(outer->IsLocked() && inner->IsLocked());

    inner->Unlock();
    inner.reset();
    EXPECT_TRUE(IsHeld(kGlobal) && IsHeld(LockOf("a")) && IsHeld(LockOf("b")));
    EXPECT_TRUE(locks.IsLockedByName("any"));

    outer.reset();
    EXPECT_FALSE(locks.IsLockedByName("a"));
    EXPECT_FALSE(IsHeld(kGlobal) || IsHeld(LockOf("a")) || IsHeld(LockOf("b")));
}

TEST(Locks, TheGlobalLockOfAnotherProcessKeepsOutEveryPackageUntilThatProcessDies)
{
    LockService& locks = Modules::getPackageLockService();
    SystemLog log;
    Holder other([] { return Modules::getGlobalLock().Lock(); });

    EXPECT_FALSE(locks.TryLockByName("a")->IsLocked());
    EXPECT_TRUE(locks.IsLockedByName("a"));
    EXPECT_FALSE(Exists(LockOf("a")));
    EXPECT_TRUE(log.Contains("Lock is occupied by other process, path=[/run/quorsdk/lock/lock_pkg]"))
        << log.Text();

    other.Kill();
    EXPECT_TRUE(locks.TryLockByName("a")->IsLocked());
}

TEST(Locks, AHandleStopsAtABusyPackageAndGivesBackOnlyWhatItTook)
{
    const Holder other([] { return Modules::getPackageLock().LockByName("b"); });
    ASSERT_TRUE(Modules::getPackageLock().LockByName("c"));

    auto handle = Modules::getPackageLockService().TryLockByNames({"a", "b", "c"});
    EXPECT_FALSE(handle->IsLocked());
    EXPECT_TRUE(IsHeld(kGlobal) && IsHeld(LockOf("a")));

    handle.reset();
    EXPECT_FALSE(IsHeld(kGlobal) || IsHeld(LockOf("a")));
    EXPECT_TRUE(IsHeld(LockOf("c")));
    EXPECT_TRUE(Modules::getPackageLockService().IsLockedByName("b"));
}

TEST(Locks, ADaemonDoesNotKeepTheLocksOfTheProcessThatStartedIt)
{
    ASSERT_TRUE(InOtherProcess([] {
        return Modules::getGlobalLock().Lock() && Modules::getPackageLock().LockByName("a") &&
               std::system("sleep 600 </dev/null >/dev/null 2>&1 &") == 0;
    }));
    EXPECT_TRUE(Modules::getPackageLockService().TryLockByName("a")->IsLocked());
}

TEST(Locks, ANameThatIsAPathCannotBeLocked)
{
    for (const char* name : {"", "..", "../escaped"}) {
        EXPECT_FALSE(Modules::getPackageLockService().TryLockByName(name)->IsLocked()) << name;
    }
    EXPECT_FALSE(Exists("/var/cache/quorpkg"));
}

} // namespace
} // namespace test
