#include "support.h"

#include <quor/error.h>
#include <quor/exec.h>
#include <quor/systemd.h>

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <sstream>
#include <syslog.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr char kUnit[] = "nginx";
constexpr char kProgram[] = "/usr/sbin/nginx";
constexpr char kPidFile[] = "/run/nginx.pid";
// The master tries a port that another holds five times, half a second apart, before it gives up.
constexpr auto kTakeTimeout = 10s;
constexpr auto kPollInterval = 10ms;

std::optional<pid_t> Master()
{
    const auto text = platform::ReadText(kPidFile);
    pid_t pid = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), pid).ec != std::errc() ||
        pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::vector<pid_t> ChildrenOf(pid_t pid)
{
    const std::string self = std::to_string(pid);
    std::istringstream listed(
        platform::ReadText("/proc/" + self + "/task/" + self + "/children").value_or(""));
    std::vector<pid_t> children;
    for (pid_t child = 0; listed >> child;) {
        children.push_back(child);
    }
    return children;
}

// A master that takes a configuration starts workers for it. One that cannot, say for a port that someone
// else listens on, keeps its old workers and says why only in its log.
bool StartsNewWorkers(pid_t master, const std::vector<pid_t>& before)
{
    const auto deadline = std::chrono::steady_clock::now() + kTakeTimeout;
    do {
        const std::vector<pid_t> now = ChildrenOf(master);
        if (std::ranges::any_of(
                now, [&](pid_t child) { return std::ranges::find(before, child) == before.end(); })) {
            return true;
        }
        std::this_thread::sleep_for(kPollInterval);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace

bool platform::ReloadWebServer()
{
    if (sd_booted() <= 0 || QUORSystemdActiveStatusGet(kUnit) != kUnitActive) {
        return ReloadIfRunning(kUnit);
    }
    if (QLIBCExec(kProgram, {"-t", "-q"}) != 0) {
        syslog(LOG_ERR, "nginx refuses its configuration, see nginx -t");
        QLIBC_SET_ERROR(CoreError::kUnknown);
        return false;
    }
    const auto master = Master();
    const std::vector<pid_t> before = master ? ChildrenOf(*master) : std::vector<pid_t>();
    if (!QUORSystemdReload(kUnit)) {
        return false;
    }
    // Only a master that names itself can be watched; without one the job's result is all there is.
    if (master && !StartsNewWorkers(*master, before)) {
        syslog(LOG_ERR, "nginx kept its previous configuration; a port it needs may be taken");
        QLIBC_SET_ERROR(CoreError::kUnknown);
        return false;
    }
    return true;
}
