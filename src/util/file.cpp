#include "util/file.h"

#include "util/path.h"
#include "util/temporary.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace util {
namespace {

UniqueFd OpenIfRegular(const std::string& path, int flags)
{
    UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags));
    struct stat status {};
    if (!file || fstat(file.Get(), &status) != 0) {
        return UniqueFd();
    }
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return UniqueFd();
    }
    return file;
}

constexpr char kSaveFilePrefix[] = ".quorpkg.";

mode_t InheritedMode(const std::string& path)
{
    struct stat old {};
    const bool isOwnFile = lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && old.st_uid == geteuid();
    return isOwnFile ? old.st_mode & ALLPERMS : 0644;
}

} // namespace

UniqueFd::~UniqueFd()
{
    const int error = errno;
    Close();
    errno = error;
}

bool UniqueFd::Close()
{
    return fd_ < 0 || close(std::exchange(fd_, -1)) == 0;
}

TempDir::~TempDir()
{
    if (!path_.empty() && RemoveTree(path_)) {
        LetGoOfFolder(path_);
    }
}

UniqueFd OpenRegularFile(const std::string& path)
{
    return OpenIfRegular(path, O_NOFOLLOW);
}

std::optional<std::string> ReadRegularFile(const std::string& path)
{
    const UniqueFd file = OpenRegularFile(path);
    return file ? ReadAll(file.Get()) : std::nullopt;
}

std::optional<std::string> ReadFile(const std::string& path)
{
    const UniqueFd file = OpenIfRegular(path, 0);
    return file ? ReadAll(file.Get()) : std::nullopt;
}

std::optional<std::string> ReadFileWithin(const std::string& root, const std::string& path, std::size_t limit)
{
    const UniqueFd file = OpenIfRegular(path, 0);
    if (!file) {
        return std::nullopt;
    }
    if (!IsOpenWithin(root, file.Get())) {
        errno = EPERM;
        return std::nullopt;
    }
    return ReadAll(file.Get(), limit);
}

UniqueFd OpenRootOnlyFile(const std::string& root, const std::string& path)
{
    UniqueFd file = OpenIfRegular(path, O_NOFOLLOW);
    struct stat status {};
    if (!file || fstat(file.Get(), &status) != 0) {
        return UniqueFd();
    }
    // A second name could be one that the account may write through, or a file of root's from elsewhere.
    constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
    if (status.st_uid != 0 || (status.st_mode & kWritableByOthers) != 0 || status.st_nlink != 1 ||
        !IsOpenWithin(root, file.Get())) {
        errno = EPERM;
        return UniqueFd();
    }
    return file;
}

std::optional<std::string> ReadAll(int fd)
{
    return ReadAll(fd, std::string().max_size());
}

std::optional<std::string> ReadAll(int fd, std::size_t limit)
{
    std::string content;
    char block[32768];
    while (const ssize_t count = TEMP_FAILURE_RETRY(read(fd, block, sizeof block))) {
        if (count < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(count) > limit - content.size()) {
            errno = EFBIG;
            return std::nullopt;
        }
        content.append(block, count);
    }
    return content;
}

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit)
{
    const UniqueFd file = OpenRegularFile(path);
    return file ? ReadAll(file.Get(), limit) : std::nullopt;
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t count = TEMP_FAILURE_RETRY(write(fd, bytes.data(), bytes.size()));
        if (count <= 0) {
            return false;
        }
        bytes.remove_prefix(count);
    }
    return true;
}

bool SaveFile(const std::string& path, std::string_view content, std::optional<mode_t> mode,
              std::optional<FileOwner> owner)
{
    // A hidden name of fixed length: whoever lists the folder skips it, and it fits beside the longest name.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    SweepLeftoversNowAndThen(folder.empty() ? "." : folder, kSaveFilePrefix);
    std::string temporary = folder + kSaveFilePrefix + "XXXXXX";
    UniqueFd file = MakeHeldFile(temporary);
    if (!file) {
        return false;
    }
    // Flushed before the rename, so that a power cut leaves the old file or the whole new one, and the folder
    // after it, so that the new name stays; but not in a temporary folder, which a crash throws away. The
    // file is held until its name is gone.
    const bool durable = !IsWithinHeldFolder(path);
    if (WriteAll(file.Get(), content) && (!owner || fchown(file.Get(), owner->uid, owner->gid) == 0) &&
        fchmod(file.Get(), mode ? *mode : InheritedMode(path)) == 0 && (!durable || fsync(file.Get()) == 0) &&
        rename(temporary.c_str(), path.c_str()) == 0) {
        return (!durable || FlushFolder(folder.empty() ? "." : folder)) && file.Close();
    }
    const int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
}

UniqueFd LockFile(const std::string& path)
{
    UniqueFd file(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file || TEMP_FAILURE_RETRY(flock(file.Get(), LOCK_EX)) != 0) {
        return UniqueFd();
    }
    return file;
}

bool IsOwnFolder(const std::string& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return false;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != 0) {
        errno = EPERM;
        return false;
    }
    return true;
}

bool MakeOwnFolder(const std::string& path, mode_t mode)
{
    if (mkdir(path.c_str(), mode) != 0) {
        return errno == EEXIST && IsOwnFolder(path);
    }
    return IsOwnFolder(path) && chmod(path.c_str(), mode) == 0;
}

bool ReclaimOwnFolder(const std::string& path, mode_t mode)
{
    return MakeOwnFolder(path, mode) || (errno == EPERM && RemoveTree(path) && MakeOwnFolder(path, mode));
}

UniqueFd MakeFileAnew(const std::string& path, mode_t mode)
{
    // Someone who makes the name again at once takes a few rounds from us, not the file.
    constexpr int kAttempts = 8;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!RemoveTree(path)) {
            return UniqueFd();
        }
        UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file || errno != EEXIST) {
            return file;
        }
    }
    return UniqueFd();
}

std::optional<std::vector<std::string>> ListDirectory(const std::string& path)
{
    const UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder ? ListDirectory(folder.Get()) : std::nullopt;
}

std::optional<std::vector<std::string>> ListDirectory(int folder)
{
    const int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(fdopendir(copy), closedir);
    if (!stream) {
        const UniqueFd unused(copy);
        return std::nullopt;
    }
    rewinddir(stream.get());
    std::vector<std::string> names;
    while (true) {
        errno = 0;
        const dirent* entry = readdir(stream.get());
        if (entry == nullptr) {
            break;
        }
        if (const std::string_view name = entry->d_name; name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    if (errno != 0) {
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

UniqueFd OpenDirectoryAt(int parent, const std::string& name)
{
    return UniqueFd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd MakeDirectoryAt(int parent, const std::string& name, uid_t uid, gid_t gid, mode_t mode)
{
    if (mkdirat(parent, name.c_str(), mode) != 0) {
        return errno == EEXIST ? OpenDirectoryAt(parent, name) : UniqueFd();
    }
    UniqueFd folder = OpenDirectoryAt(parent, name);
    if (!folder || fchown(folder.Get(), uid, gid) != 0 || fchmod(folder.Get(), mode) != 0) {
        return UniqueFd();
    }
    return folder;
}

std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool IsOpenWithin(const std::string& root, int fd)
{
    const auto realRoot = RealPath(root);
    const auto realPath = ReadLink(DescriptorPath(fd));
    return realRoot && realPath && IsWithin(*realRoot, *realPath);
}

bool RemoveTree(const std::string& path)
{
    return RemoveTreeAt(AT_FDCWD, path);
}

bool RemoveTreeAt(int parent, const std::string& name)
{
    if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno != EISDIR) {
        return false;
    }
    const UniqueFd folder = OpenDirectoryAt(parent, name);
    const auto entries = folder ? ListDirectory(folder.Get()) : std::nullopt;
    if (!entries) {
        return false;
    }
    // An entry that stays makes the last removal fail; the others still go.
    for (const std::string& entry : *entries) {
        RemoveTreeAt(folder.Get(), entry);
    }
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace util
