#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QUORUtils {

/// Runs one program, without a shell, and waits for it. The child inherits the environment, unless told not
/// to, reads /dev/null and gets no other descriptor. A daemon that it leaves behind does not keep the caller
/// waiting.
class ProcessRunner {
public:
    enum class Output {
        kDiscard,
        kCapture
    };

    /// The result of a run whose program could not be started; errno tells why.
    static constexpr int kNotStarted = -1;
    /// A killed program gives this plus the number of the signal.
    static constexpr int kKilledBase = 128;

    /// `argv` begins with the child's argument zero.
    ProcessRunner(std::string program, std::vector<std::string> argv);

    /// Replaces an earlier or inherited value.
    void addEnv(const std::string& name, const std::string& value);
    /// The child gets none of the caller's environment: only what addEnv gives it, and the USER, LOGNAME and
    /// HOME of the account that it runs as. Nor does it keep the caller's umask, folder or resource limits:
    /// it begins as a service of root's does, with a umask of 022, at "/", with the limits that systemd gives
    /// a service (process 1's without systemd). When those cannot be had, it does not start.
    void dropInheritedEnv();
    /// The child runs as this user, with the user's groups and without the caller's terminal. An unknown user
    /// keeps it from starting.
    void setRuntimeIdentity(const std::string& userName);
    /// The child, and all that it starts, also in a session of its own, runs in a scope below this systemd
    /// slice ("name.slice"), a new one or the slice's SharedScope, so that stopping the slice ends them. A
    /// child of a caller that runs in the slice already stays with it, and without systemd, or for a caller
    /// other than root, there is no scope. When systemd refuses the scope, the child does not start.
    void setSlice(const std::string& slice);

    /// Kills the child, and what it started in its own process group, once it has run this long or has
    /// written more than `outputLimit` bytes of captured output; the run then gives kKilledBase + SIGKILL and
    /// wasCutOff() is true. Without a limit a run waits for as long as the child runs.
    void setLimits(std::chrono::milliseconds timeLimit, std::size_t outputLimit);

    /// Gives the exit status.
    int run(Output output = Output::kDiscard);
    /// Sends both output streams to the descriptor, or discards them when it is negative.
    int run(int outputDescriptor);

    /// Tells a killed program from one that chose an exit status above kKilledBase.
    bool wasKilled() const { return killed_; }
    /// Whether the run was ended by the limits.
    bool wasCutOff() const { return cutOff_; }
    const std::string& getCapturedOutput() const { return capturedOutput_; }
    const std::string& getCapturedOutputErr() const { return capturedErrors_; }
    /// The program and its arguments, for log lines.
    std::string toString() const;

private:
    int spawnAndWait(int outputDescriptor, int errorDescriptor);
    int waitWithinLimits(pid_t child, int outputDescriptor, int errorDescriptor);

    std::string program_;
    std::vector<std::string> argv_;
    std::map<std::string, std::string> environment_;
    bool inherits_ = true;
    std::optional<std::string> userName_;
    std::optional<std::string> slice_;
    std::string capturedOutput_;
    std::string capturedErrors_;
    bool killed_ = false;
    std::optional<std::chrono::milliseconds> timeLimit_;
    std::size_t outputLimit_ = 0;
    bool cutOff_ = false;
};

/// While one lives, the runs of this process that have its slice share one scope, and each child begins in it
/// instead of being moved there: a move into a new scope waits for the kernel, a birth does not. The slice is
/// started at once and waited for by the first run, so that a caller that knows the slice early hides the
/// wait. What the runs leave behind keeps the scope once this has gone, until the slice stops or is killed.
/// When the scope cannot be had, each run makes its own as before.
class SharedScope {
public:
    explicit SharedScope(const std::string& slice);
    ~SharedScope();
    SharedScope(const SharedScope&) = delete;
    SharedScope& operator=(const SharedScope&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace QUORUtils
