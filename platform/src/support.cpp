#include "support.h"

#include <quor/error.h>
#include <quor/fileop.h>

#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr const char* kStateFolder = "/var/lib/qvx";
constexpr const char* kLockFolder = "/run/quorsdk/lock";

std::string StatePath(const std::string& name)
{
    return std::string(kStateFolder) + "/" + name + ".json";
}

bool SetAttributes(int fd, const std::string& replacedPath, std::optional<mode_t> mode)
{
    struct stat replaced {};
    if (mode || lstat(replacedPath.c_str(), &replaced) != 0 || !S_ISREG(replaced.st_mode)) {
        return fchmod(fd, mode.value_or(0644)) == 0;
    }
    return fchown(fd, replaced.st_uid, replaced.st_gid) == 0 && fchmod(fd, replaced.st_mode & 0777) == 0;
}

bool WriteText(int fd, std::string_view text)
{
    for (ssize_t written = 0; !text.empty(); text.remove_prefix(written)) {
        written = TEMP_FAILURE_RETRY(write(fd, text.data(), text.size()));
        if (written <= 0) {
            return false;
        }
    }
    return true;
}

} // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    std::swap(fd_, other.fd_);
    return *this;
}

Descriptor::~Descriptor()
{
    if (fd_ >= 0) {
        const int error = errno;
        close(fd_);
        errno = error;
    }
}

std::optional<std::string> ReadText(const std::string& path)
{
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file < 0) {
        QLIBC_SET_ERROR(errno == ENOENT ? CoreError::kFileNotFound : CoreError::kOpenFailed);
        return std::nullopt;
    }
    struct stat status {};
    if (fstat(file, &status) == 0 && S_ISREG(status.st_mode)) {
        std::string text;
        char block[16384];
        ssize_t count = 0;
        while ((count = TEMP_FAILURE_RETRY(read(file, block, sizeof block))) > 0) {
            text.append(block, count);
        }
        if (count == 0) {
            return text;
        }
    }
    QLIBC_SET_ERROR(CoreError::kReadFailed);
    return std::nullopt;
}

bool ReplaceText(const std::string& path, std::string_view text, std::optional<mode_t> mode)
{
    std::string temporary = path + ".XXXXXX";
    Descriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (file < 0) {
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
        return false;
    }
    if (!SetAttributes(file, path, mode) || !WriteText(file, text)) {
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        QLIBC_SET_ERROR(CoreError::kWriteFailed);
        return false;
    }
    if (!RenameIntoPlace(std::move(file), temporary, path, 0)) {
        QLIBC_SET_ERROR(CoreError::kWriteFailed);
        return false;
    }
    return true;
}

bool RenameIntoPlace(Descriptor file, const std::string& temporary, const std::string& path, unsigned flags)
{
    if (fsync(file) != 0 || close(file.Release()) != 0 ||
        renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), flags) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const Descriptor parent(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parent >= 0 && fsync(parent) == 0;
}

Descriptor OpenLockFile(const std::string& name)
{
    if (QUORFSMkdirP(kLockFolder, kKeepOwner, kKeepGroup, 0755) < 0) {
        return Descriptor();
    }
    const std::string path = std::string(kLockFolder) + "/lock_" + name;
    return Descriptor(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

Descriptor WaitForLock(const std::string& name)
{
    Descriptor lock = OpenLockFile(name);
    return lock >= 0 && TEMP_FAILURE_RETRY(flock(lock, LOCK_EX)) == 0 ? std::move(lock) : Descriptor();
}

namespace {

// Null when there is none yet, which is not a failure of the caller; nothing when it cannot be read.
std::optional<Json::Value> ReadState(const std::string& name)
{
    const std::string path = StatePath(name);
    if (access(path.c_str(), F_OK) != 0) {
        return errno == ENOENT ? std::optional(Json::Value()) : std::nullopt;
    }
    const auto text = ReadText(path);
    Json::Value state;
    return text && Json::Reader().parse(*text, state, false) ? std::optional(state) : std::nullopt;
}

} // namespace

Json::Value LoadState(const std::string& name)
{
    return ReadState(name).value_or(Json::Value());
}

bool UpdateState(const std::string& name, const std::function<void(Json::Value&)>& change)
{
    const Descriptor lock = WaitForLock(name);
    if (lock < 0 || QUORFSMkdirP(kStateFolder, kKeepOwner, kKeepGroup, 0755) < 0) {
        return false;
    }
    // A document that cannot be read is kept as it is: saved over, it would lose every record it holds.
    std::optional<Json::Value> state = ReadState(name);
    if (!state) {
        QLIBC_SET_ERROR(CoreError::kReadFailed);
        return false;
    }
    change(*state);
    return ReplaceText(StatePath(name), Json::FastWriter().write(*state));
}

} // namespace platform
