/*
 * Gives the file operations that the package code shares: checks, age, flushing to disk, searching
 * lines, listing, and making temporary files and folders. Results come back as a bool with an
 * output argument, and functions that collect paths append to the caller's vector without clearing
 * it. Several failures are logged with "%m", so errno has to survive from the failing call to the
 * log line.
 */
#include "quorpkg/files.h"

#include "core/tmp_dirs.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/scope_exit.h"
#include "util/temporary.h"
#include "util/text.h"

#include <quor/fileop.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageCore {
namespace {

constexpr char kUniqueSuffix[] = ".XXXXXX";

bool Fsync(const std::string& path, int openFlags)
{
    util::UniqueFd file(open(path.c_str(), openFlags | O_CLOEXEC));
    if (!file) {
        PKG_LOG(LOG_ERR, "Failed to open file, path=[%s]", path.c_str());
        return false;
    }
    const bool flushed = fsync(file.Get()) == 0;
    if (!flushed) {
        PKG_LOG(LOG_ERR, "Failed to fsync file, path=[%s]", path.c_str());
    }
    // Closed by hand because a destructor could not report the failure, which counts as a failed
    // flush.
    if (!file.Close()) {
        PKG_LOG(LOG_ERR, "Failed to close file, path=[%s]", path.c_str());
        return false;
    }
    return flushed;
}

bool FsyncEach(const std::vector<std::string>& paths, int openFlags)
{
    bool flushed = true;
    for (const std::string& path : paths) {
        // Fsync stands left of && so that it runs for each path; the other way round, the first
        // failure would skip the rest.
        flushed = Fsync(path, openFlags) && flushed;
    }
    return flushed;
}

// On failure, paths found before it stay in the vector.
bool AppendRegularFiles(const std::string& directory, std::vector<std::string>& paths)
{
    const auto names = util::ListDirectory(directory);
    if (!names) {
        return false;
    }
    // "/a" and "/a/" both give "/a/b" for the name "b".
    const std::string prefix = directory.ends_with('/') ? directory : directory + '/';
    for (const std::string& name : *names) {
        std::string path = prefix + name;
        struct stat status {};
        if (stat(path.c_str(), &status) != 0) {
            // stat follows links, so a link to nothing, or a file removed since the listing, is
            // passed over. Other errors, such as a loop of links, end the listing.
            const bool dangling = errno == ENOENT || errno == ENOTDIR;
            if (!dangling) {
                return false;
            }
        } else if (S_ISREG(status.st_mode)) {
            paths.push_back(std::move(path));
        }
    }
    return true;
}

} // namespace

bool IsFileExists(const std::string& path)
{
    // access follows links, so a link whose target is missing counts as not existing.
    return access(path.c_str(), F_OK) == 0;
}

// A file that cannot be looked at counts as empty too.
bool IsFileEmpty(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) != 0 || status.st_size == 0;
}

std::time_t GetFileLastModifiedTime(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mtime : -1;
}

// time() reads a clock that lags the one by which files are stamped by up to a tick. Right after a second
// begins it would still give the one before, and a file seem younger than it is.
bool IsFileLastModifiedInSeconds(const std::string& path, long seconds)
{
    struct stat status {};
    timespec now{};
    if (stat(path.c_str(), &status) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return false;
    }
    // The nanosecond part may be negative: now 100.2 s and a file of 98.9 s give 2 s - 0.7 s = 1.3
    // s, which is within 2 seconds but not within 1. A file stamped in the future has a negative
    // age and counts as recent.
    const auto age = std::chrono::seconds(now.tv_sec - status.st_mtim.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - status.st_mtim.tv_nsec);
    return age < std::chrono::seconds(seconds);
}

bool MakeDirectory(const std::string& path, unsigned int mode)
{
    if (QUORFSMkdirP(path, kKeepOwner, kKeepGroup, mode) < 0) {
        PKG_LOG(LOG_ERR, "Failed to create directory, path=[%s] err=[%m]", path.c_str());
        return false;
    }
    return true;
}

bool MakeDirectoryForFile(const std::string& path, unsigned int mode)
{
    return MakeDirectory(util::DirName(path), mode);
}

bool FsyncFiles(const std::vector<std::string>& paths)
{
    return FsyncEach(paths, O_RDWR);
}

bool FsyncDirectories(const std::vector<std::string>& paths)
{
    // A directory cannot be opened for writing, so O_RDWR would fail here.
    return FsyncEach(paths, O_RDONLY);
}

// Finds the first line that contains the pattern as plain text; without a match, the caller's line
// stays unchanged.
bool GetFileLineByPattern(const std::string& path, const std::string& pattern, std::string& line)
{
    std::ifstream file(path);
    if (!file) {
        PKG_LOG(LOG_ERR, "Failed to open file, path=[%s] err=[%m]", path.c_str());
        return false;
    }
    for (std::string candidate; std::getline(file, candidate);) {
        if (util::Contains(candidate, pattern)) {
            line = std::move(candidate);
            return true;
        }
    }
    return false;
}

// An unreadable file also gives false, and is logged.
bool IsFileContains(const std::string& path, const std::string& pattern)
{
    std::string line;
    return GetFileLineByPattern(path, pattern, line);
}

bool GetRegularFilePathsInDirectory(const std::string& directory, std::vector<std::string>& paths)
{
    if (!AppendRegularFiles(directory, paths)) {
        PKG_LOG(LOG_ERR, "Failed to iterate files, dir=[%s] reason=[%m]", directory.c_str());
        return false;
    }
    return true;
}

bool Glob(const std::string& pattern, std::vector<std::string>& paths)
{
    glob_t matches{};
    // Set up before the call because a glob that fails may still have allocated part of its
    // result.
    const util::ScopeExit freeMatches([&] { globfree(&matches); });
    if (glob(pattern.c_str(), GLOB_NOCHECK, nullptr, &matches) != 0) {
        return false;
    }
    paths.insert(paths.end(), matches.gl_pathv, matches.gl_pathv + matches.gl_pathc);
    return true;
}

bool CreateTempFile(const std::string& prefix, std::string& path)
{
    std::string name = prefix + kUniqueSuffix;
    // mkostemp replaces the X's in the string itself. The descriptor is closed at once; the empty
    // file stays, for the caller to fill and remove.
    if (!util::UniqueFd(mkostemp(name.data(), O_CLOEXEC))) {
        return false;
    }
    path = std::move(name);
    return true;
}

bool CreateTempDir(const std::string& prefix, std::string& path)
{
    std::string name = prefix + kUniqueSuffix;
    if (mkdtemp(name.data()) == nullptr) {
        return false;
    }
    // mkdtemp makes the folder with mode 0700, which shuts out other users.
    if (chmod(name.c_str(), 0755) != 0) {
        // rmdir may change errno, and the caller should see why chmod failed.
        const int error = errno;
        rmdir(name.c_str());
        errno = error;
        return false;
    }
    path = std::move(name);
    return true;
}

// Clears leftovers of the same prefix before it makes the new folder. The dot added to the prefix
// keeps "up" from matching "upgrade.abc123".
bool GetSystemTmpDirectory(const std::string& prefix, std::string& path)
{
    const util::UniqueFd folder = QUORPackageTool::OpenOwnTmpDir();
    if (!folder) {
        PKG_LOG(LOG_ERR, "Failed to make the temporary folder, path=[%s] err=[%m]",
                QUORPackageTool::kOwnTmpDir);
        return false;
    }
    // Held, so that the next one removes what a killed process left.
    util::SweepLeftovers(folder.Get(), prefix + '.');
    // The parentheses make a std::string of '/' and the prefix first; without them, '/' would be
    // added to a character pointer as a number.
    std::string name = QUORPackageTool::kOwnTmpDir + ('/' + prefix) + kUniqueSuffix;
    if (!util::MakeHeldFolder(name, 0755)) {
        PKG_LOG(LOG_ERR, "Failed to create a temporary folder, path=[%s] err=[%m]", name.c_str());
        return false;
    }
    path = std::move(name);
    return true;
}

} // namespace QUORPackageCore
