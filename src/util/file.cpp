#include "util/file.h"

#include "util/path.h"
#include "util/scope_exit.h"
#include "util/temporary.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace util {
namespace {

UniqueFd OpenIfRegularAt(int folder, const std::string& path, int flags)
{
    UniqueFd file(openat(folder, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags));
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

UniqueFd OpenIfRegular(const std::string& path, int flags)
{
    return OpenIfRegularAt(AT_FDCWD, path, flags);
}

// Owned by root, and writable by nobody else.
bool IsRootsAlone(const struct stat& status)
{
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder `relative` below `root`, reached through folders of root's alone and no link; EPERM where a
// folder is another's.
UniqueFd OpenRootsFolder(const std::string& root, const std::string& relative)
{
    UniqueFd folder(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t start = 0; folder && start < relative.size();) {
        if (!util::IsRootsAlone(folder.Get())) {
            errno = EPERM;
            return UniqueFd();
        }
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        folder = OpenDirectoryAt(folder.Get(), relative.substr(start, end - start));
        start = end + 1;
    }
    if (folder && !util::IsRootsAlone(folder.Get())) {
        errno = EPERM;
        return UniqueFd();
    }
    return folder;
}

// The names of a path, without the empty ones and ".".
std::deque<std::string> Components(const std::string& path)
{
    std::deque<std::string> names;
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (std::string name = path.substr(start, end - start); !name.empty() && name != ".") {
            names.push_back(std::move(name));
        }
        start = end + 1;
    }
    return names;
}

std::optional<std::string> ReadLinkAt(int folder, const std::string& name)
{
    std::string target(PATH_MAX, '\0');
    const ssize_t size = readlinkat(folder, name.c_str(), target.data(), target.size());
    if (size < 0 || static_cast<std::size_t>(size) >= target.size()) {
        errno = size < 0 ? errno : ENAMETOOLONG;
        return std::nullopt;
    }
    target.resize(size);
    return target;
}

// Whoever made the name first may make it again at once: he takes a few rounds from us, not the name.
constexpr int kClaimAttempts = 8;

// A hidden name that nobody can have guessed, of fixed length, so that it fits wherever the old name did.
std::string UniqueHiddenName()
{
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
        // Still unique enough within this process; RENAME_NOREPLACE turns a clash into another round.
        static std::atomic<unsigned> counter;
        const unsigned value = counter++ ^ static_cast<unsigned>(getpid());
        std::memcpy(bytes, &value, sizeof value);
    }
    std::string name = ".quorpkg-aside.";
    for (const unsigned char byte : bytes) {
        constexpr char kDigits[] = "0123456789abcdef";
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0xF];
    }
    return name;
}

// Renames `name` below `from` to a fresh hidden name below `to`, never over anything.
std::optional<std::string> RenameAside(int from, const std::string& name, int to)
{
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        std::string aside = UniqueHiddenName();
        if (renameat2(from, name.c_str(), to, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return aside;
        }
        if (errno != EEXIST) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Empties a folder while holding at most kOpenFolderLimit descriptors, so that a nest deeper than the
// descriptor limit cannot defeat it: a folder found at that depth is moved up into the top folder under a
// hidden name, and emptied from there later. What cannot be removed stays, with the folders above it, and
// the rest still goes.
class FolderEmptier {
public:
    explicit FolderEmptier(UniqueFd top) { Enter(std::move(top), {}); }

    bool Run()
    {
        while (!levels_.empty()) {
            errno = 0;
            const dirent* entry = readdir(levels_.back().stream.get());
            if (entry != nullptr) {
                if (const std::string_view name = entry->d_name; name != "." && name != "..") {
                    RemoveEntry(std::string(name));
                }
            } else if (errno != 0) {
                return false;
            } else if (levels_.size() == 1 && !hoisted_.empty()) {
                const std::string name = std::move(hoisted_.back());
                hoisted_.pop_back();
                RemoveEntry(name);
            } else {
                EndPass();
            }
        }
        // The passes go on past what stays, so the errno is that of the first entry that could not go.
        if (!kept_.empty()) {
            errno = leftError_ != 0 ? leftError_ : ENOTEMPTY;
            return false;
        }
        return true;
    }

private:
    static constexpr std::size_t kOpenFolderLimit = 16;
    // Entries that come back while we remove them are tried again a few times, not for ever.
    static constexpr int kPassLimit = 4;

    using Identity = std::pair<dev_t, ino_t>;

    struct Level {
        std::unique_ptr<DIR, int (*)(DIR*)> stream;
        std::string name; // below the folder of the level above
        Identity identity;
        int passes = 1;
        bool leftSome = false;
    };

    int Fd() const { return dirfd(levels_.back().stream.get()); }

    bool Enter(UniqueFd folder, std::string name)
    {
        struct stat status {};
        if (fstat(folder.Get(), &status) != 0 || kept_.contains({status.st_dev, status.st_ino})) {
            return false;
        }
        DIR* stream = fdopendir(folder.Get());
        if (stream == nullptr) {
            return false;
        }
        folder.Release();
        levels_.push_back(Level{{stream, closedir}, std::move(name), {status.st_dev, status.st_ino}});
        return true;
    }

    void RemoveEntry(const std::string& name)
    {
        const int folder = Fd();
        if (unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) {
            return;
        }
        if (errno == EISDIR && (unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)) {
            return;
        }
        bool entered = false;
        if (errno == ENOTEMPTY || errno == EEXIST) {
            if (levels_.size() < kOpenFolderLimit) {
                UniqueFd child = OpenDirectoryAt(folder, name);
                entered = child && Enter(std::move(child), name);
            } else if (auto aside = RenameAside(folder, name, dirfd(levels_.front().stream.get()))) {
                hoisted_.push_back(std::move(*aside));
                return;
            }
        }
        if (!entered) {
            levels_.back().leftSome = true;
            leftError_ = leftError_ != 0 ? leftError_ : errno;
        }
    }

    void EndPass()
    {
        Level& level = levels_.back();
        if (level.leftSome && level.passes < kPassLimit) {
            ++level.passes;
            level.leftSome = false;
            rewinddir(level.stream.get());
            return;
        }
        const bool empty = !level.leftSome;
        if (!empty) {
            kept_.insert(level.identity);
        }
        const std::string name = std::move(level.name);
        levels_.pop_back();
        if (!levels_.empty() &&
            (!empty || (unlinkat(Fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT))) {
            levels_.back().leftSome = true;
        }
    }

    std::vector<Level> levels_;
    std::vector<std::string> hoisted_;
    std::set<Identity> kept_;
    int leftError_ = 0;
};

// Gives the copy that stands open the owner, mode and times of the original; the mode after the owner, which
// clears the set-id bits.
bool CopyAttributes(int copy, const struct stat& original)
{
    const timespec times[2] = {original.st_atim, original.st_mtim};
    return fchown(copy, original.st_uid, original.st_gid) == 0 &&
           fchmod(copy, original.st_mode & 07777) == 0 && futimens(copy, times) == 0;
}

bool CopyContent(int from, int to, off_t size)
{
    for (off_t copied = 0; copied < size;) {
        const ssize_t count = sendfile(to, from, nullptr, static_cast<std::size_t>(size - copied));
        if (count <= 0) {
            errno = count == 0 ? EIO : errno;
            return false;
        }
        copied += count;
    }
    return true;
}

// Copies what stands at `name` below the folder `from` to `copyName` below `to`, where nothing stands,
// following no link. A file of another kind than a folder, a regular file or a link is refused (EINVAL).
bool CopyTreeAt(int from, const std::string& name, int to, const std::string& copyName)
{
    struct stat status {};
    if (fstatat(from, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        const std::optional<std::string> target = ReadLinkAt(from, name);
        const timespec times[2] = {status.st_atim, status.st_mtim};
        return target && symlinkat(target->c_str(), to, copyName.c_str()) == 0 &&
               fchownat(to, copyName.c_str(), status.st_uid, status.st_gid, AT_SYMLINK_NOFOLLOW) == 0 &&
               utimensat(to, copyName.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (S_ISREG(status.st_mode)) {
        const UniqueFd source(openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        constexpr int kCopyFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        const UniqueFd copy(source ? openat(to, copyName.c_str(), kCopyFlags, 0600) : -1);
        return copy && CopyContent(source.Get(), copy.Get(), status.st_size) &&
               CopyAttributes(copy.Get(), status);
    }
    if (!S_ISDIR(status.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const UniqueFd source = OpenDirectoryAt(from, name);
    const UniqueFd copy =
        source && mkdirat(to, copyName.c_str(), 0700) == 0 ? OpenDirectoryAt(to, copyName) : UniqueFd();
    const auto names = copy ? ListDirectory(source.Get()) : std::nullopt;
    return names &&
           std::ranges::all_of(*names,
                               [&](const std::string& entry) {
                                   return CopyTreeAt(source.Get(), entry, copy.Get(), entry);
                               }) &&
           CopyAttributes(copy.Get(), status);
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
    const UniqueFd file = OpenFileWithin(root, path);
    return file ? ReadAll(file.Get(), limit) : std::nullopt;
}

UniqueFd OpenFileWithin(const std::string& root, const std::string& path, int flags)
{
    UniqueFd file = OpenIfRegular(path, flags);
    if (file && !IsOpenWithin(root, file.Get())) {
        errno = EPERM;
        return UniqueFd();
    }
    return file;
}

bool IsRootsAlone(int fd)
{
    struct stat status {};
    return fstat(fd, &status) == 0 && IsRootsAlone(status);
}

UniqueFd OpenRootOnlyFile(const std::string& root, const std::string& path)
{
    // Found first as the caller names it, then reached again from `root` one folder at a time, each root's
    // alone: only then can no account rename the file, or a folder on its way, since root made it.
    const UniqueFd found = OpenIfRegular(path, O_NOFOLLOW);
    const auto realRoot = RealPath(root);
    const auto realPath = found ? ReadLink(DescriptorPath(found.Get())) : std::nullopt;
    if (!found || !realRoot || !realPath) {
        return UniqueFd();
    }
    if (!IsWithin(*realRoot, *realPath) || *realPath == *realRoot) {
        errno = EPERM;
        return UniqueFd();
    }
    const std::string relative = realPath->substr(realRoot->size() + (realRoot->ends_with('/') ? 0 : 1));
    const UniqueFd folder = OpenRootsFolder(*realRoot, DirName(relative));
    if (!folder) {
        return UniqueFd();
    }
    UniqueFd file = OpenIfRegularAt(folder.Get(), BaseName(relative), O_NOFOLLOW);
    struct stat status {};
    if (!file || fstat(file.Get(), &status) != 0) {
        return UniqueFd();
    }
    // A second name could be one that the account may write through, or a file of root's from elsewhere.
    if (!IsRootsAlone(status) || status.st_nlink != 1) {
        errno = EPERM;
        return UniqueFd();
    }
    return file;
}

UniqueFd OpenRootOnlyPath(const std::string& path)
{
    constexpr int kMaxLinks = 40;
    if (!path.starts_with('/')) {
        errno = EINVAL;
        return UniqueFd();
    }
    // The folders on the way, "/" first: ".." leads back to the one that a name was found in, as it does for
    // the kernel, since each folder was opened by its own name and never through a link.
    std::vector<UniqueFd> folders;
    folders.emplace_back(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::deque<std::string> names = Components(path);
    for (int links = 0; folders.back() && !names.empty();) {
        const int folder = folders.back().Get();
        if (!IsRootsAlone(folder)) {
            errno = EPERM;
            return UniqueFd();
        }
        const std::string name = std::move(names.front());
        names.pop_front();
        struct stat status {};
        if (name == "..") {
            if (folders.size() > 1) {
                folders.pop_back();
            }
        } else if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return UniqueFd();
        } else if (S_ISLNK(status.st_mode)) {
            const auto target = ReadLinkAt(folder, name);
            if (!target || ++links > kMaxLinks) {
                errno = target ? ELOOP : errno;
                return UniqueFd();
            }
            if (target->starts_with('/')) {
                folders.resize(1);
            }
            const std::deque<std::string> more = Components(*target);
            names.insert(names.begin(), more.begin(), more.end());
        } else if (names.empty() && !S_ISDIR(status.st_mode)) {
            UniqueFd file = OpenIfRegularAt(folder, name, O_NOFOLLOW);
            if (file &&
                (!IsRootsAlone(file.Get()) || fstat(file.Get(), &status) != 0 || status.st_nlink != 1)) {
                errno = EPERM;
                return UniqueFd();
            }
            return file;
        } else {
            folders.push_back(OpenDirectoryAt(folder, name));
        }
    }
    if (folders.back()) {
        errno = EISDIR;
    }
    return UniqueFd();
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

bool RenameIntoPlace(int file, const std::string& temporary, const std::string& path)
{
    // Not in a temporary folder, which a crash throws away.
    const bool durable = !IsWithinHeldFolder(path);
    if ((durable && fsync(file) != 0) || rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    return !durable || FlushFolder(folder.empty() ? "." : folder);
}

bool SaveFile(const std::string& path, std::string_view content, std::optional<mode_t> mode,
              std::optional<FileOwner> owner)
{
    return SaveFileBy(
        path, [&](int fd) { return WriteAll(fd, content); }, mode, owner);
}

bool SaveFileBy(const std::string& path, const std::function<bool(int fd)>& write, std::optional<mode_t> mode,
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
    // The file is held until its name is gone.
    if (write(file.Get()) && (!owner || fchown(file.Get(), owner->uid, owner->gid) == 0) &&
        fchmod(file.Get(), mode ? *mode : InheritedMode(path)) == 0) {
        return RenameIntoPlace(file.Get(), temporary, path) && file.Close();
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
    const std::size_t slash = path.rfind('/');
    const UniqueFd parent(open(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string name = path.substr(slash + 1);
    for (int attempt = 0; parent && attempt < kClaimAttempts; ++attempt) {
        if (MakeOwnFolder(path, mode)) {
            return true;
        }
        if (errno != EPERM) {
            return false;
        }
        // Whoever took the name may take it again as soon as it is free, so it never is: what stands there
        // changes places with a new folder of root's in one step, and nobody else can move that one in the
        // sticky folder.
        const std::string fresh = UniqueHiddenName();
        if (mkdirat(parent.Get(), fresh.c_str(), mode) != 0) {
            return false;
        }
        if (fchmodat(parent.Get(), fresh.c_str(), mode, 0) == 0 &&
            renameat2(parent.Get(), fresh.c_str(), parent.Get(), name.c_str(), RENAME_EXCHANGE) == 0) {
            RemoveTreeAt(parent.Get(), fresh);
            return true;
        }
        const int error = errno;
        unlinkat(parent.Get(), fresh.c_str(), AT_REMOVEDIR);
        // Gone meanwhile, or on a file system that cannot exchange names.
        if ((error != ENOENT && error != EINVAL) || (error == EINVAL && !ClearName(path))) {
            errno = error;
            return false;
        }
    }
    return false;
}

bool ClearName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    const UniqueFd parent(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        return errno == ENOENT;
    }
    // A file goes at once; only a tree is set aside, which a kill could leave there.
    if (unlinkat(parent.Get(), name.c_str(), 0) == 0 || errno == ENOENT) {
        return true;
    }
    const auto aside = RenameAside(parent.Get(), name, parent.Get());
    if (!aside) {
        return errno == ENOENT;
    }
    // The name is free now; what stays of a tree that its owner keeps filling is out of everyone's way.
    RemoveTreeAt(parent.Get(), *aside);
    return true;
}

UniqueFd MakeFileAnew(const std::string& path, mode_t mode)
{
    // Someone who makes the name again at once takes a few rounds from us, not the file.
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file || errno != EEXIST || !ClearName(path)) {
            return file;
        }
    }
    errno = EEXIST;
    return UniqueFd();
}

UniqueFd MakeFileAnew(const std::string& path, mode_t mode, FileOwner owner)
{
    UniqueFd file = MakeFileAnew(path, mode);
    if (file && (fchown(file.Get(), owner.uid, owner.gid) != 0 || fchmod(file.Get(), mode) != 0)) {
        const int error = errno;
        unlink(path.c_str());
        errno = error;
        return UniqueFd();
    }
    return file;
}

std::optional<FileIdentity> IdentityOf(int fd)
{
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino, status.st_uid};
}

std::optional<std::string> ReadMadeFile(const std::string& path, const FileIdentity& made, std::size_t limit)
{
    const UniqueFd file = OpenRegularFile(path);
    const auto found = file ? IdentityOf(file.Get()) : std::nullopt;
    if (!found) {
        return std::nullopt;
    }
    if (*found != made) {
        errno = ESTALE;
        return std::nullopt;
    }
    return ReadAll(file.Get(), limit);
}

std::optional<std::vector<std::string>> ListDirectory(const std::string& path)
{
    const UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder ? ListDirectory(folder.Get()) : std::nullopt;
}

bool ForEachEntry(int folder, const std::function<bool(const char* name, unsigned char type)>& visit)
{
    // Read straight from the folder's descriptor: a stream of the C library would cost four more calls.
    constexpr std::size_t kListingBlock = 32768;
    if (lseek(folder, 0, SEEK_SET) != 0) {
        return false;
    }
    std::vector<char> block(kListingBlock);
    while (true) {
        const ssize_t count = getdents64(folder, block.data(), block.size());
        if (count <= 0) {
            return count == 0;
        }
        for (ssize_t at = 0; at < count;) {
            const auto* entry = reinterpret_cast<const dirent64*>(block.data() + at);
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name != "." && name != ".." && !visit(entry->d_name, entry->d_type)) {
                errno = 0;
                return false;
            }
        }
    }
}

std::optional<std::vector<std::string>> ListDirectory(int folder)
{
    std::vector<std::string> names;
    if (!ForEachEntry(folder, [&names](const char* name, unsigned char) {
            names.emplace_back(name);
            return true;
        })) {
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
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno != ENOTEMPTY && errno != EEXIST) {
        return false;
    }
    UniqueFd folder = OpenDirectoryAt(parent, name);
    return folder && FolderEmptier(std::move(folder)).Run() &&
           unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

bool MoveTree(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EXDEV) {
        return false;
    }
    const std::string name = BaseName(from);
    const std::string copyName = BaseName(to);
    const UniqueFd fromParent = OpenDirectoryAt(AT_FDCWD, DirName(from));
    const UniqueFd toParent = OpenDirectoryAt(AT_FDCWD, DirName(to));
    struct stat standing {};
    if (!fromParent || !toParent) {
        return false;
    }
    if (fstatat(toParent.Get(), copyName.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT) {
        return false;
    }
    // A copy that broke off goes, so that the name is free again for the next try.
    if (!CopyTreeAt(fromParent.Get(), name, toParent.Get(), copyName)) {
        const int error = errno;
        RemoveTreeAt(toParent.Get(), copyName);
        errno = error;
        return false;
    }
    return RemoveTreeAt(fromParent.Get(), name);
}

bool MakeDurable(const std::string& path)
{
    const UniqueFd folder = OpenDirectoryAt(AT_FDCWD, path);
    return folder && syncfs(folder.Get()) == 0;
}

bool WhileFlushing(const std::string& path, const std::function<bool()>& work)
{
    const UniqueFd folder = OpenDirectoryAt(AT_FDCWD, path);
    if (!folder) {
        return work();
    }
    std::atomic<bool> done = false;
    std::thread flusher([&] {
        while (!done) {
            syncfs(folder.Get());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const ScopeExit join([&] {
        done = true;
        flusher.join();
    });
    return work();
}

bool IsOnWritableFileSystem(const std::string& path)
{
    struct statvfs status {};
    return statvfs(path.c_str(), &status) == 0 && (status.f_flag & ST_RDONLY) == 0;
}

} // namespace util
