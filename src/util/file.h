#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

// These log nothing and leave the reason of a failure in errno.
namespace util {

/// Owns a descriptor.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~UniqueFd();

    explicit operator bool() const { return fd_ >= 0; }
    int Get() const { return fd_; }
    /// Gives up the descriptor without closing it.
    int Release() { return std::exchange(fd_, -1); }
    /// Closes now, for a writer that must know whether that worked.
    bool Close();

private:
    int fd_;
};

/// Owns a folder, and removes it with all that it holds.
class TempDir {
public:
    /// Takes over a folder that exists; an empty path owns nothing.
    explicit TempDir(std::string path = {}) : path_(std::move(path)) {}
    TempDir(TempDir&& other) noexcept : path_(other.Keep()) {}
    TempDir& operator=(TempDir other) noexcept
    {
        path_.swap(other.path_);
        return *this;
    }
    ~TempDir();

    explicit operator bool() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    /// Gives up the folder without removing it.
    std::string Keep() { return std::exchange(path_, {}); }

private:
    std::string path_;
};

/// Opens a file that a package could have made: only a regular file, and not through a link in the last
/// component, so that root is neither led elsewhere nor blocked.
UniqueFd OpenRegularFile(const std::string& path);
/// The content of such a file.
std::optional<std::string> ReadRegularFile(const std::string& path);
/// The content of a regular file, following links.
std::optional<std::string> ReadFile(const std::string& path);
/// The same, as long as the links lead to a file below `root`, and no more than `limit` bytes (EFBIG).
std::optional<std::string> ReadFileWithin(const std::string& root, const std::string& path,
                                          std::size_t limit);
/// Opens the file that ReadFileWithin would read, with further `flags` such as O_RDWR.
UniqueFd OpenFileWithin(const std::string& root, const std::string& path, int flags = 0);
/// Opens a file below `root` that nobody but root can have changed since root made it, nor put at its name: a
/// regular file of root's that only its owner may write, with no second name, reached from `root` (which may
/// be a link) through folders that are root's and writable by nobody else, and through no link. Fails with
/// EPERM for a file, or a folder on its way, that is not root's alone.
UniqueFd OpenRootOnlyFile(const std::string& root, const std::string& path);
/// Opens the regular file that an absolute path leads to as the kernel finds it, following its links, only
/// when nobody but root can change where the path leads or what it holds there: each folder in which a name
/// is looked up is root's alone, and so is the file, which has no second name. Fails with EPERM where one is
/// another's, EISDIR where the path leads to a folder, ELOOP past 40 links.
UniqueFd OpenRootOnlyPath(const std::string& path);
/// Whether what is open is root's and writable by nobody else: nobody but root can then put another file at a
/// name in such a folder, nor change such a file.
bool IsRootsAlone(int fd);

std::optional<std::string> ReadAll(int fd);
/// The same, failing with EFBIG once there is more than `limit` bytes to read.
std::optional<std::string> ReadAll(int fd, std::size_t limit);
/// ReadRegularFile for a file that anyone may have filled: no more than `limit` bytes are read.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit);
bool WriteAll(int fd, std::string_view bytes);

struct FileOwner {
    uid_t uid;
    gid_t gid;
};

/// Replaces the file in one step or leaves it as it was, also through a power cut: the file is flushed before
/// it takes the name, and the folder after it (see FolderFlushes); false also when that last flush failed.
/// What killed writers left in the folder goes first. Without an owner the new file is the writer's; without
/// a mode it gets that of the writer's own regular file that it replaces, else 0644.
bool SaveFile(const std::string& path, std::string_view content, std::optional<mode_t> mode = std::nullopt,
              std::optional<FileOwner> owner = std::nullopt);
/// The same for content that `write` gives the file's descriptor piece by piece, so that a large one need
/// not be held whole; false from it leaves the file as it was.
bool SaveFileBy(const std::string& path, const std::function<bool(int fd)>& write,
                std::optional<mode_t> mode = std::nullopt, std::optional<FileOwner> owner = std::nullopt);

/// Waits for an exclusive lock on the file, which is created when missing. Closing releases it.
UniqueFd LockFile(const std::string& path);

/// Whether a fixed folder in a place where everyone may write is a real folder of root's.
bool IsOwnFolder(const std::string& path);
/// Creates such a folder with exactly this mode when it is missing, and then answers like IsOwnFolder.
bool MakeOwnFolder(const std::string& path, mode_t mode);
/// The same, first moving aside whatever else stands at the name, in one step, so that also someone who takes
/// it again as soon as it is free cannot keep it (see ClearName).
bool ReclaimOwnFolder(const std::string& path, mode_t mode);
/// Frees a fixed name in a folder where others may write: a file or link that stands there is removed, and a
/// nest of folders of anyone's is renamed in one step to a unique hidden name beside it, and then removed as
/// far as it goes. A missing name is a success.
bool ClearName(const std::string& path);
/// Makes a new, empty file of root's at a fixed name in a folder where everyone may write. Whatever stands
/// there is moved aside first, and the file is created exclusively, so that nothing that someone else made
/// there is written through or stands in the way.
UniqueFd MakeFileAnew(const std::string& path, mode_t mode);
/// The same for another owner, with exactly this mode.
UniqueFd MakeFileAnew(const std::string& path, mode_t mode, FileOwner owner);

/// What tells the file that root made from one that someone put in its place later.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    uid_t owner;

    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(int fd);
/// The content of the regular file at `path`, read only when it is still the one made, with the owner that
/// it was given; no more than `limit` bytes (EFBIG). ESTALE when another file stands there.
std::optional<std::string> ReadMadeFile(const std::string& path, const FileIdentity& made, std::size_t limit);

/// Calls `visit` with the name and the type (a DT_ value, DT_UNKNOWN where the file system does not tell) of
/// each entry of an open folder but "." and "..", from its start, until it returns false. False when it did,
/// and with errno set when the folder could not be read.
bool ForEachEntry(int folder, const std::function<bool(const char* name, unsigned char type)>& visit);
/// The names in a folder, in byte order and without "." and "..".
std::optional<std::vector<std::string>> ListDirectory(const std::string& path);
/// The same for an open folder.
std::optional<std::vector<std::string>> ListDirectory(int folder);
/// Opens a folder below an open one (or AT_FDCWD), not through a link in the last component.
UniqueFd OpenDirectoryAt(int parent, const std::string& name);
/// The same, first creating the folder with this owner and exactly this mode when it is missing.
UniqueFd MakeDirectoryAt(int parent, const std::string& name, uid_t uid, gid_t gid, mode_t mode);

/// A path to what is open, which no later rename or link can lead elsewhere.
std::string DescriptorPath(int fd);
/// Whether what is open really lies below `root`, which may be a link.
bool IsOpenWithin(const std::string& root, int fd);

/// Removes a file, link or folder with all that it holds, following no link. A missing one is a success.
/// However deep the folders nest, it holds only a few descriptors.
bool RemoveTree(const std::string& path);
bool RemoveTreeAt(int parent, const std::string& name);

/// Moves a file, link or folder with all that it holds to `to`, where nothing may stand (EEXIST), in one
/// rename; to another file system it is copied with its owners, modes and times, following no link, and then
/// removed. A copy that fails is removed again. Nothing is flushed.
bool MoveTree(const std::string& from, const std::string& to);

/// Makes all that was written to the file system that holds the folder `path` durable, through one syncfs:
/// on a tree of many files that costs far less than a flush of each.
bool MakeDurable(const std::string& path);
/// Runs `work` while the file system that holds the folder `path` is flushed again and again beside it, so
/// that what the work writes there reaches the disk meanwhile, and the next MakeDurable finds little left.
/// Gives what `work` gives.
bool WhileFlushing(const std::string& path, const std::function<bool()>& work);

/// False when the file system that holds `path` is mounted read-only or cannot be told.
bool IsOnWritableFileSystem(const std::string& path);

} // namespace util
