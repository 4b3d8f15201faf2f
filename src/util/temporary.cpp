#include "util/temporary.h"

#include "util/path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace util {
namespace {

// A sweeper that came in between takes a few rounds from a maker, not its temporary.
constexpr int kMakeAttempts = 8;
// Of the leftovers that one sweep holds and removes; the next sweep takes the rest.
constexpr std::size_t kSweptAtOnce = 64;
// How often a frequent writer looks for what others left in a folder.
constexpr auto kSweepInterval = std::chrono::minutes(1);

thread_local FolderFlushes* gFlushes = nullptr;

bool IsSameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether `name` in `parent` still is what `fd` has open.
bool StillNamed(int fd, int parent, const std::string& name)
{
    struct stat open {};
    struct stat named {};
    return fstat(fd, &open) == 0 && fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           IsSameFile(open, named);
}

bool Hold(int fd, const std::string& path)
{
    if (TEMP_FAILURE_RETRY(flock(fd, LOCK_SH)) != 0) {
        return false;
    }
    if (!StillNamed(fd, AT_FDCWD, path)) {
        errno = ESTALE;
        return false;
    }
    return true;
}

struct HeldFolder {
    UniqueFd fd;
    std::string path;
};

// The folders that MakeHeldFolder made. One that is gone is let go of when the next is added, so that a host
// that removes the folders itself does not gather descriptors.
class HeldFolders {
public:
    void Add(UniqueFd folder, const std::string& path)
    {
        const std::lock_guard lock(guard_);
        std::erase_if(held_, [](const HeldFolder& one) {
            struct stat status {};
            return fstat(one.fd.Get(), &status) != 0 || status.st_nlink == 0;
        });
        held_.push_back({std::move(folder), path.ends_with('/') ? path : path + '/'});
    }

    void Remove(const std::string& path)
    {
        const std::lock_guard lock(guard_);
        const std::string folder = path.ends_with('/') ? path : path + '/';
        std::erase_if(held_, [&](const HeldFolder& one) { return one.path == folder; });
    }

    bool Contain(const std::string& path)
    {
        const std::lock_guard lock(guard_);
        return std::any_of(held_.begin(), held_.end(),
                           [&](const HeldFolder& one) { return path.starts_with(one.path); });
    }

private:
    std::mutex guard_;
    std::vector<HeldFolder> held_;
};

// Never destroyed: another thread may still make or save a temporary while the process exits.
HeldFolders& Held()
{
    static auto& held = *new HeldFolders;
    return held;
}

bool FlushNow(const std::string& folder)
{
    const UniqueFd open(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return open && fsync(open.Get()) == 0;
}

} // namespace

UniqueFd MakeHeldFile(std::string& path)
{
    const std::string pattern = path;
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        path = pattern;
        UniqueFd file(mkostemp(path.data(), O_CLOEXEC));
        if (!file || Hold(file.Get(), path)) {
            return file;
        }
    }
    return UniqueFd();
}

bool MakeHeldFolder(std::string& path, mode_t mode)
{
    const std::string pattern = path;
    // From the name to the hold, so that no sweep of the folder takes what is made for one that a killed
    // process left.
    const UniqueFd parent(open(DirName(pattern).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent || TEMP_FAILURE_RETRY(flock(parent.Get(), LOCK_SH)) != 0) {
        return false;
    }
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        path = pattern;
        if (mkdtemp(path.data()) == nullptr) {
            return false;
        }
        if (UniqueFd folder = HoldFolder(path)) {
            Held().Add(std::move(folder), path);
            if (chmod(path.c_str(), mode) == 0) {
                return true;
            }
            const int error = errno;
            RemoveTree(path);
            LetGoOfFolder(path);
            errno = error;
            return false;
        }
        if (errno != ESTALE) {
            return false;
        }
    }
    return false;
}

UniqueFd HoldFolder(const std::string& path)
{
    UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder && Hold(folder.Get(), path) ? std::move(folder) : UniqueFd();
}

void LetGoOfFolder(const std::string& path)
{
    Held().Remove(path);
}

void SweepLeftovers(int folder, std::string_view prefix,
                    const std::function<bool(const std::string&)>& confirm)
{
    // What no maker holds while none is between a name and its hold is a leftover. The sweep waits for no
    // maker: one that is busy sweeps the next time.
    const UniqueFd makers(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!makers || flock(makers.Get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    std::vector<std::pair<std::string, UniqueFd>> leftovers;
    const auto names = ListDirectory(folder);
    for (const std::string& name : names.value_or(std::vector<std::string>())) {
        if (leftovers.size() == kSweptAtOnce) {
            break;
        }
        struct stat status {};
        if (!name.starts_with(prefix) || fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
            continue;
        }
        // The maker's lock is on what it made, so the sweeper takes that, and keeps it while it removes.
        UniqueFd entry(
            openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!entry || fstat(entry.Get(), &opened) != 0 || !IsSameFile(status, opened) ||
            flock(entry.Get(), LOCK_EX | LOCK_NB) != 0 || !StillNamed(entry.Get(), folder, name)) {
            continue;
        }
        leftovers.emplace_back(name, std::move(entry));
    }
    flock(makers.Get(), LOCK_UN);
    for (const auto& [name, entry] : leftovers) {
        if (!confirm || confirm(name)) {
            RemoveTreeAt(folder, name);
        }
    }
}

void SweepLeftoversNowAndThen(const std::string& folder, std::string_view prefix)
{
    const UniqueFd open(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!open || fstat(open.Get(), &status) != 0) {
        return;
    }
    static std::mutex guard;
    static auto& lastSweeps = *new std::map<std::pair<dev_t, ino_t>, std::chrono::steady_clock::time_point>;
    const auto now = std::chrono::steady_clock::now();
    {
        const std::lock_guard lock(guard);
        const auto [last, isFirst] = lastSweeps.try_emplace({status.st_dev, status.st_ino}, now);
        if (!isFirst && now - last->second < kSweepInterval) {
            return;
        }
        last->second = now;
    }
    SweepLeftovers(open.Get(), prefix);
}

bool IsWithinHeldFolder(const std::string& path)
{
    return Held().Contain(path);
}

bool FlushFolder(const std::string& folder)
{
    if (gFlushes == nullptr) {
        return FlushNow(folder);
    }
    std::vector<std::string>& folders = gFlushes->folders_;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
    }
    return true;
}

FolderFlushes::FolderFlushes() : outer_(std::exchange(gFlushes, this)) {}

FolderFlushes::~FolderFlushes()
{
    const int error = errno;
    Flush();
    gFlushes = outer_;
    errno = error;
}

bool FolderFlushes::Flush()
{
    bool flushed = true;
    for (const std::string& folder : std::exchange(folders_, {})) {
        flushed = FlushNow(folder) && flushed;
    }
    return flushed;
}

} // namespace util
