#include "installed/registry_stamp.h"

#include "tool/package_paths.h"
#include "util/file.h"
#include "util/log.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace QUORPackageCore {
namespace {

using QUORPackageTool::PackagePaths;

bool IsEarlier(const timespec& first, const timespec& second)
{
    return std::tie(first.tv_sec, first.tv_nsec) < std::tie(second.tv_sec, second.tv_nsec);
}

// Every view and list is read from the entries of the registry, their INFO and their records in conf/. A
// status change time is set by the kernel alone, and also moves when a file is renamed into place.
std::optional<timespec> LatestRegistryChange()
{
    timespec latest{};
    const auto note = [&latest](const std::string& path) {
        struct stat status {};
        if (stat(path.c_str(), &status) != 0) {
            // A package that is being removed, or has no records.
            return errno == ENOENT || errno == ENOTDIR;
        }
        if (IsEarlier(latest, status.st_ctim)) {
            latest = status.st_ctim;
        }
        return true;
    };
    const auto names = util::ListDirectory(QUORPackageTool::kPackagesDir);
    if (!names || !note(QUORPackageTool::kPackagesDir)) {
        return std::nullopt;
    }
    for (const std::string& name : *names) {
        const PackagePaths tree = PackagePaths::Installed(name);
        if (!note(tree.Dir()) || !note(tree.Info()) || !note(tree.Conf())) {
            return std::nullopt;
        }
    }
    return latest;
}

} // namespace

timespec RegistryReadMoment()
{
    // The kernel stamps changes from the coarse clock, which may lag the precise one by a tick.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

void StampCacheFile(const std::string& path, const timespec& readAt)
{
    const timespec times[] = {readAt, readAt};
    // Undated, the file would look newer than a change that it missed.
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 && unlink(path.c_str()) != 0) {
        PKG_LOG(LOG_WARNING, "Failed to date cache file, path=[%s] reason=[%m]", path.c_str());
    }
}

bool IsCacheFileCurrent(const std::string& path)
{
    struct stat cached {};
    if (stat(path.c_str(), &cached) != 0) {
        return false;
    }
    // A view read in the very tick of a change may have missed it.
    const std::optional<timespec> changed = LatestRegistryChange();
    return changed && IsEarlier(*changed, cached.st_mtim);
}

} // namespace QUORPackageCore
