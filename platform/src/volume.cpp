#include "quor/volume.h"

#include "quor/error.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

constexpr std::string_view kVolumePrefix = "/volume";

bool IsMountPoint(const std::string& folder)
{
    struct stat root {};
    struct stat status {};
    return stat("/", &root) == 0 && lstat(folder.c_str(), &status) == 0 && status.st_dev != root.st_dev;
}

} // namespace

int VolumePathParseEx(const std::string& path, std::string& volume)
{
    const std::string top = path.substr(0, path.find('/', 1));
    if (!top.starts_with(kVolumePrefix) || top == kVolumePrefix ||
        top.find_first_not_of("0123456789", kVolumePrefix.size()) != std::string::npos) {
        return -1;
    }
    volume = top;
    return 0;
}

bool VolumePathParse(const std::string& path)
{
    std::string volume;
    return VolumePathParseEx(path, volume) == 0;
}

int QUORMountVolInfoGet(const std::string& path, QUORMountVolInfo& info)
{
    std::string volume;
    if (VolumePathParseEx(path, volume) < 0 || !IsMountPoint(volume)) {
        QLIBC_SET_ERROR(CoreError::kPathNotFound);
        return -1;
    }
    struct statvfs status {};
    if (statvfs(volume.c_str(), &status) != 0) {
        QLIBC_SET_ERROR(CoreError::kStatFailed);
        return -1;
    }
    info = {.path = volume,
            .freeBytes = std::uint64_t{status.f_bavail} * status.f_frsize,
            .mounted = true,
            .writable = (status.f_flag & ST_RDONLY) == 0};
    return 0;
}

std::vector<QUORMountVolInfo> QUORMountVolAllEnum(int /*kind*/, int /*flags*/)
{
    std::vector<QUORMountVolInfo> volumes;
    const std::unique_ptr<DIR, int (*)(DIR*)> root(opendir("/"), closedir);
    while (const dirent* entry = root ? readdir(root.get()) : nullptr) {
        const std::string path = std::string("/") + entry->d_name;
        if (QUORMountVolInfo info; VolumePathParse(path) && QUORMountVolInfoGet(path, info) == 0) {
            volumes.push_back(std::move(info));
        }
    }
    std::ranges::sort(volumes, {}, [](const auto& info) { return std::pair(info.path.size(), info.path); });
    return volumes;
}

int VolumeAvailGet(std::uint64_t bytes, QUORMountVolInfo& info, unsigned& status, int mode)
{
    status = 0;
    for (const QUORMountVolInfo& volume : QUORMountVolAllEnum(kVolumeKindAll, mode)) {
        if (volume.freeBytes < bytes) {
            status |= kVolumeStatusNoSpace;
            continue;
        }
        info = volume;
        if (volume.writable) {
            return 1;
        }
        status |= kVolumeStatusNotReady;
    }
    return 0;
}

int QUORShareTmpPathGet(const std::string& volume, std::string& path)
{
    std::string root;
    if (VolumePathParseEx(volume, root) < 0) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return -1;
    }
    path = root + "/@tmp";
    return 0;
}

int QUORVolumeAttributeGet(const std::string& volume, unsigned& attributes)
{
    if (QUORMountVolInfo info; QUORMountVolInfoGet(volume, info) != 0) {
        return -1;
    }
    attributes = kVolumeAttributeGeneric;
    return 0;
}

int FSInfoGet(const std::string& volume, FSInfo& info)
{
    QUORMountVolInfo mount;
    if (QUORMountVolInfoGet(volume, mount) != 0) {
        return -1;
    }
    info.flags = mount.writable ? 0 : kFSFlagReadOnly;
    return 1;
}
