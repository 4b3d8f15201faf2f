/*
 * Checks how child processes are started, watched and ended. A ProcessRunner is set up first with
 * variables, an identity and limits, then run, and only then asked for its output; run gives the
 * exit status, a number above the base for a kill by signal, or -1 if the program could not be
 * started. Several tests change the state of the test process itself, such as its umask, folder or
 * resource limits, and put it back because the tests after them share it.
 */
#include <quor/process_runner.h>

#include "support/processes.h"

#include <quor/exec.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace test {
namespace {

using QUORUtils::ProcessRunner;

TEST(ProcessRunner, TellsAFailedStartFromAnExitAndFromAKill)
{
    // The script exists and is executable, yet the kernel cannot start it without its interpreter.
    // That has to give -1 and not look like a program that ran and ended with 127.
    WriteFile("/tmp/no-interpreter", "#!/missing\n", 0755);
    EXPECT_EQ(QLIBCExec("/missing"), -1);
    EXPECT_EQ(QLIBCExec("/tmp/no-interpreter"), -1);
    EXPECT_EQ(QLIBCExec("/bin/sh", {"-c", "exit 127"}), 127);
    // 128 plus signal 9.
    EXPECT_EQ(QLIBCExec("/bin/sh", {"-c", "kill -9 $$"}), 137);
}

TEST(ProcessRunner, CapturesBothStreamsWithoutWaitingForADaemon)
{
    // The background sleep keeps the output pipes open for 1000 seconds, so waiting for their end
    // would hang: the shell's exit has to be enough. 300000 bytes are more than a pipe holds by
    // default, so they must be read while the child still runs.
    const Outcome outcome = TryShell("sleep 1000 & head -c 300000 /dev/zero; printf oops >&2");
    EXPECT_EQ(outcome.output.size(), 300000U);
    EXPECT_EQ(outcome.errors, "oops");
}

TEST(ProcessRunner, GivesTheChildItsIdentityAndEnvironmentAndNothingElse)
{
    // The extra group shows whether the child gets the account's supplementary groups and not just
    // its user and main group.
    Shell("groupadd extra && useradd -U -G extra worker");
    // F_DUPFD makes a copy without the close-on-exec flag, numbered 9 or the next free one. The
    // child would inherit it unless the runner closes it, and the shell's last test would then
    // fail.
    const util::UniqueFd inheritable(fcntl(STDERR_FILENO, F_DUPFD, 9));
    setenv("GREETING", "inherited", 1);
    ProcessRunner runner("/bin/sh", {"sh", "-c", "echo $(id -un) $(id -Gn) $GREETING; test ! -e /dev/fd/9"});
    runner.addEnv("GREETING", "added");
    runner.setRuntimeIdentity("worker");
    EXPECT_EQ(runner.run(ProcessRunner::Output::kCapture), 0);
    EXPECT_EQ(runner.getCapturedOutput(), "worker worker extra added\n");

    // An unknown or empty account must stop the start; falling back to the caller's identity would
    // run the program as root.
    for (const char* unknown : {"stranger", ""}) {
        runner.setRuntimeIdentity(unknown);
        EXPECT_EQ(runner.run(), -1);
    }
}

TEST(ProcessRunner, GivesAChildWithoutTheInheritedEnvironmentOnlyItsOwnAndTheAccountsVariables)
{
    Shell("useradd -U -d /srv/worker worker");
    setenv("GREETING", "inherited", 1);
    setenv("SECRET", "inherited", 1);
    // The whole output is compared, so neither SECRET nor any other variable of the caller may
    // show up. The added GREETING also wins over the inherited one.
    for (const auto& [user, expected] :
         {std::pair{"", "GREETING=added\nHOME=/root\nLOGNAME=root\nUSER=root\n"},
          {"worker", "GREETING=added\nHOME=/srv/worker\nLOGNAME=worker\nUSER=worker\n"}}) {
        SCOPED_TRACE(user);
        ProcessRunner runner("/usr/bin/env", {"env"});
        runner.dropInheritedEnv();
        runner.addEnv("GREETING", "added");
        if (*user != '\0') {
            runner.setRuntimeIdentity(user);
        }
        EXPECT_EQ(runner.run(ProcessRunner::Output::kCapture), 0);
        EXPECT_EQ(runner.getCapturedOutput(), expected);
    }
}

// The umask and folder of the caller's are for its own tools; a package's program, root's or another
// account's, begins where a service does.
TEST(ProcessRunner, BeginsAPackagesProgramAtTheRootWithTheUmaskOfAService)
{
    // Open to everyone, so worker could begin there too: a result of "/" is the runner's choice
    // and not a lack of permission.
    Shell("useradd -U worker && mkdir -m 777 /tmp/callers");
    ASSERT_EQ(chdir("/tmp/callers"), 0);
    // Dropping the inherited environment is what marks a package's program. The last case is a
    // tool run as another user: it keeps the caller's umask but still begins at the root.
    const struct {
        mode_t callers;
        const char* user;
        bool package;
        const char* expected;
    } cases[] = {
        {0, "", true, "0022\n/\n"},          {077, "", true, "0022\n/\n"},
        {0, "worker", true, "0022\n/\n"},    {0, "", false, "0000\n/tmp/callers\n"},
        {077, "worker", false, "0077\n/\n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.user) + (each.package ? " package" : " tool"));
        ProcessRunner runner("/bin/sh", {"sh", "-c", "umask; pwd"});
        if (each.package) {
            runner.dropInheritedEnv();
        }
        if (*each.user != '\0') {
            runner.setRuntimeIdentity(each.user);
        }
        // The umask belongs to the whole process, so it is changed only around the run and put
        // back before anything else is checked.
        const mode_t before = umask(each.callers);
        EXPECT_EQ(runner.run(ProcessRunner::Output::kCapture), 0) << runner.getCapturedOutputErr();
        umask(before);
        EXPECT_EQ(runner.getCapturedOutput(), each.expected);
    }
    ASSERT_EQ(chdir("/"), 0);
}

// A caller may have raised its limits for itself, or lowered them: a package's program gets those of a
// service, which is process 1's where no systemd runs, also as another account.
TEST(ProcessRunner, GivesAPackagesProgramTheLimitsOfAServiceAndNotTheCallers)
{
    Shell("useradd -U worker");
    rlimit core{};
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    // The soft limit is raised to the hard one for core files and lowered to 64 for open files, so
    // the caller differs from a service in both directions. The hard limits stay, which allows the
    // way back.
    const rlimit anyCore{core.rlim_max, core.rlim_max};
    const rlimit fewFiles{64, files.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &anyCore), 0);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &fewFiles), 0);
    const std::string callers = ReadText("/proc/self/limits");
    const std::string service = ReadText("/proc/1/limits");
    for (const char* user : {"", "worker"}) {
        for (const bool package : {true, false}) {
            SCOPED_TRACE(std::string(user) + (package ? " package" : " tool"));
            ProcessRunner runner("/bin/cat", {"cat", "/proc/self/limits"});
            if (package) {
                runner.dropInheritedEnv();
            }
            if (*user != '\0') {
                runner.setRuntimeIdentity(user);
            }
            EXPECT_EQ(runner.run(ProcessRunner::Output::kCapture), 0);
            // The text of /proc/self/limits is compared as a whole, so every limit counts and not
            // just the two changed here.
            EXPECT_EQ(runner.getCapturedOutput(), package ? service : callers);
        }
    }
    setrlimit(RLIMIT_NOFILE, &files);
    setrlimit(RLIMIT_CORE, &core);
    // If both were the same, the loop above would have proved nothing.
    EXPECT_NE(callers, service);
}

TEST(ProcessRunner, TurnsOnlyTheChildIntoAnotherUserWhenTheHostHasThreads)
{
    Shell("useradd -U worker");
    std::promise<void> done;
    // This thread exists only to be there: glibc's setuid changes every thread of a process, so a
    // switch made in the host would show in it too.
    std::thread other([finished = done.get_future()] { finished.wait(); });
    ProcessRunner runner("/usr/bin/id", {"id", "-un"});
    runner.setRuntimeIdentity("worker");
    EXPECT_EQ(runner.run(ProcessRunner::Output::kCapture), 0);
    EXPECT_EQ(runner.getCapturedOutput(), "worker\n");
    // One line for each thread, with the real, effective, saved and filesystem ids, all still 0.
    const std::string uids = Shell("grep -h ^Uid: /proc/" + std::to_string(getpid()) + "/task/*/status");
    EXPECT_EQ(uids, "Uid:\t0\t0\t0\t0\nUid:\t0\t0\t0\t0");
    // The thread waits for this, and the join would hang without it. An assertion that returned
    // earlier would destroy a running thread and end the program, hence only EXPECT above.
    done.set_value();
    other.join();
}

TEST(ProcessRunner, KeepsAnotherUserAwayFromTheCallersTerminal)
{
    // A devpts instance of its own numbers its terminals from 0, so the one opened below is sure
    // to be /tmp/pts/0.
    Shell("mkdir /tmp/pts && mount -t devpts -o newinstance pts /tmp/pts");
    ChildProcess session([] {
        // The leader of a process group cannot start a session.
        if (const pid_t leader = fork(); leader > 0) {
            int status = -1;
            return waitpid(leader, &status, 0) == leader && status == 0 ? 0 : 1;
        }
        setsid();
        // The master stays open until the process ends, since closing it would hang up the
        // terminal.
        unlockpt(open("/tmp/pts/ptmx", O_RDWR));
        // The first terminal that a session leader opens without O_NOCTTY becomes the controlling
        // one, which /dev/tty then stands for.
        const util::UniqueFd becomesTheTerminal(open("/tmp/pts/0", O_RDWR));
        ProcessRunner runner("/bin/sh", {"sh", "-c", "true >/dev/tty"});
        const bool rootHasIt = runner.run() == 0;
        runner.setRuntimeIdentity("nobody");
        // Above 0 means that the shell ran and could not open /dev/tty; a start that failed would
        // give -1 and must not pass.
        return rootHasIt && runner.run() > 0 ? 0 : 1;
    });
    EXPECT_EQ(session.Wait(), 0);
}

TEST(ProcessRunner, CutsOffAChildAndItsGroupAtTheLimits)
{
    using namespace std::chrono_literals;
    // The first case exceeds the time and leaves a process in the background, the second exceeds
    // the size, and the third stays within both and keeps its own exit status.
    const struct {
        const char* commands;
        bool cutOff;
    } cases[] = {
        {"sleep 1000 & echo $! >/tmp/left; exec sleep 1000", true},
        {"exec cat /dev/zero", true},
        {"head -c 1000 /dev/zero; exit 3", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.commands);
        ProcessRunner runner("/bin/sh", {"sh", "-c", each.commands});
        runner.setLimits(300ms, 1 << 20);
        const auto begin = std::chrono::steady_clock::now();
        const int status = runner.run(ProcessRunner::Output::kCapture);
        // Far more than the 300 ms allowed, so a slow machine passes, and far less than the 1000
        // seconds of the sleeps.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
        EXPECT_EQ(runner.wasCutOff(), each.cutOff);
        EXPECT_EQ(status, each.cutOff ? ProcessRunner::kKilledBase + SIGKILL : 3);
        // Output may run past the limit of 1 MiB before the child is stopped, so only a generous
        // bound is checked.
        EXPECT_LE(runner.getCapturedOutput().size(), std::size_t{64} << 20);
    }
    // The background sleep of the first case must be gone too, which takes killing the whole
    // group; it may take a moment to vanish, hence the wait.
    EXPECT_TRUE(WaitUntil([] { return TryShell("kill -0 $(cat /tmp/left)").status != 0; }));
}

TEST(ProcessLiveness, EndsWithTheProcessAndNotWithItsParentsWait)
{
    EXPECT_TRUE(QLIBCProcAlive(getpid()));
    // For kill(), 0 and -1 mean a group or every process, so a bare probe with signal 0 would call
    // them alive.
    EXPECT_FALSE(QLIBCProcAlive(0));
    EXPECT_FALSE(QLIBCProcAlive(-1));
    const ChildProcess child([] { return 0; });
    // The child ends at once but has not been waited for yet. Such a zombie still answers kill()
    // with signal 0, and it must count as dead all the same.
    EXPECT_TRUE(WaitUntil([&] { return !QLIBCProcAlive(child.Pid()); }));
}

} // namespace
} // namespace test
