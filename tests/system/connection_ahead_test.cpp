#include "support/lifecycle.h"
#include "support/units.h"

#include <quor/process_runner.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <future>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {
namespace {

// Connections to systemd's own socket, counted across the host process and its children.
struct Connects {
    std::atomic<int> host;
    std::atomic<int> children;
};
Connects* g_connects = nullptr;
pid_t g_host = 0;

} // namespace
} // namespace test

// Every connect of this program, the library's and systemd's library's within it, comes here first.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length)
{
    static const auto next =
        reinterpret_cast<int (*)(int, const sockaddr*, socklen_t)>(dlsym(RTLD_NEXT, "connect"));
    const auto* local = reinterpret_cast<const sockaddr_un*>(address);
    if (test::g_connects != nullptr && address->sa_family == AF_UNIX &&
        std::strcmp(local->sun_path, "/run/systemd/private") == 0) {
        ++(getpid() == test::g_host ? test::g_connects->host : test::g_connects->children);
    }
    return next(fd, address, length);
}

namespace test {
namespace {

// Counts from here on, in this process and in those that it forks.
Connects& CountConnects()
{
    static void* const shared =
        mmap(nullptr, sizeof(Connects), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        throw std::runtime_error("cannot map the counts");
    }
    g_host = getpid();
    g_connects = new (shared) Connects{};
    return *g_connects;
}

// systemd takes a connection up a millisecond or two after it is made: the children that the workers run in
// ask over one that the host made as the operation began, and no two children share one. A fresh install
// forks once where systemd is asked, an upgrade twice.
TEST(ConnectionAhead, TheWorkersChildrenAskSystemdOverConnectionsThatTheHostMadeEarlier)
{
    for (const char* version : {"1.0-1", "2.0-1"}) {
        SCOPED_TRACE(version);
        const Connects& connects = CountConnects();
        Install(Controlled("demo").Info("version", version));
        EXPECT_TRUE(IsPackageActive("demo"));
        EXPECT_GE(connects.host.load(), 1);
        EXPECT_EQ(connects.children.load(), 0);
    }
    EXPECT_EQ(TryUninstall("demo")["success"], true);
}

// systemd lets go of every such connection when it executes itself anew: a child whose connection was let go
// of while it waited makes one of its own.
TEST(ConnectionAhead, AChildWhoseConnectionSystemdLetGoOfMakesItsOwn)
{
    const std::string archive = TracedPackage("demo", "1").Pack();
    PauseAt("demo 1 preinst");
    const Connects& connects = CountConnects();
    auto install = std::async(std::launch::async, [&] { return TryInstall(archive); });
    ASSERT_TRUE(WaitUntil(IsPaused));
    Shell("systemctl daemon-reexec");
    PauseAt("");
    EXPECT_EQ(CodeOf(install.get()), 0);
    EXPECT_TRUE(IsPackageActive("demo"));
    EXPECT_EQ(connects.children.load(), 1);
}

// A package's program begins with the limits of a service, which systemd is asked for once in a process, over
// a connection that the process's first runner made, before its program was prepared. A child forked
// meanwhile makes its own.
TEST(ConnectionAhead, TheLimitsOfAServiceAreAskedForOverAConnectionMadeBeforeTheRun)
{
    const Connects& connects = CountConnects();
    const auto asService = [] {
        QUORUtils::ProcessRunner runner("/bin/true", {"true"});
        runner.dropInheritedEnv();
        return runner;
    };
    QUORUtils::ProcessRunner first = asService();
    EXPECT_EQ(connects.host.load(), 1);

    const pid_t child = fork();
    if (child == 0) {
        QUORUtils::ProcessRunner own = asService();
        _exit(own.run() == 0 && connects.children.load() == 1 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);

    EXPECT_EQ(first.run(), 0);
    EXPECT_EQ(asService().run(), 0);
    EXPECT_EQ(connects.host.load(), 1);
    EXPECT_EQ(connects.children.load(), 1);
}

} // namespace
} // namespace test
