#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace Json {
class Value;
}

// What the stand-ins share.
namespace platform {

/// What a package's program that root runs searches: only the system's folders.
inline constexpr char kSystemSearchPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";

/// Owns a descriptor; negative means none.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();

    operator int() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

/// Reads a regular file. Sets the core error on failure.
std::optional<std::string> ReadText(const std::string& path);

/// Replaces a file in one step. Without a mode it keeps the owner and mode of the regular file that it
/// replaces, else it is 0644. Sets the core error on failure.
bool ReplaceText(const std::string& path, std::string_view text, std::optional<mode_t> mode = std::nullopt);

/// Puts a written temporary in the place of `path` with renameat2's flags, so that a power cut leaves the old
/// file or the whole new one: flushes and closes the file first and the folder after. Removes the temporary
/// when the rename fails; false with errno set, also when the last flush failed and the new file is in place.
bool RenameIntoPlace(Descriptor file, const std::string& temporary, const std::string& path, unsigned flags);

/// Opens the system's lock file of this name without taking it.
Descriptor OpenLockFile(const std::string& name);

/// Waits for the lock of this name, which is held until the descriptor closes.
Descriptor WaitForLock(const std::string& name);

/// The document /var/lib/qvx/<name>.json, in which a stand-in keeps its state; null when there is none.
Json::Value LoadState(const std::string& name);

/// Changes that document under its lock and saves it; one that stands and cannot be read stays as it is.
bool UpdateState(const std::string& name, const std::function<void(Json::Value&)>& change);

/// Whether a child of the caller needs a scope of its own to run in this slice: the caller is root and not in
/// the slice already, and systemd runs.
bool NeedsScope(const std::string& slice);

/// Moves a process into a new scope below the slice, and waits until it is there. Sets the core error on
/// failure.
bool PlaceInScope(pid_t pid, const std::string& slice);

/// Starts the slice and gives its control group ("/name.slice"), or nothing when it could not be started.
std::optional<std::string> StartSlice(const std::string& slice);

/// Before the slice stops: ends every process of the slice's shared scopes, also those of earlier callers,
/// and removes the scopes, which systemd does not know of and would not stop. A shared scope of this process
/// that lives on gets a new one at its next run.
void EndSharedScopes(const std::string& slice, const std::string& controlGroup);

/// Resource limits by their numbers, as setrlimit takes them.
using ResourceLimits = std::vector<std::pair<int, rlimit>>;

/// A connection to root's service manager, made now to be asked over later: systemd takes a new one up a
/// millisecond or two after it is made. -1 where the caller is not root, systemd does not run or the connect
/// fails.
int ConnectToManager();

/// The limits that root's service manager gives a service that sets none of its own: systemd's defaults, or
/// without systemd process 1's own. Nothing when they cannot be had, with the core error set under systemd.
/// Asks over `connection` when that is one from ConnectToManager, which it then owns, and over a new one
/// where that fails.
std::optional<ResourceLimits> ServiceLimits(int connection = -1);

/// Reloads a unit and waits. One that does not run will read its files when it starts, so that succeeds.
bool ReloadIfRunning(const std::string& unit);

/// Has the running web server take its configuration: checks it first the way the service reads it, and
/// waits until the server runs with it. Fails when it keeps its previous one, as it does when a port of the
/// new one is taken. Sets the core error on failure.
bool ReloadWebServer();

} // namespace platform
