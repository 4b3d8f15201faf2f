/*
 * Decides where packages and temporary files may go, by checking volumes and partitions for room.
 * Installs get either the system path or the volume the caller names; temporary folders go to the
 * named volume if it has room, or to one that is searched for. The system's temporary folder is
 * made once under /tmp and found again through a link in a run folder that must be root's alone,
 * with /var/tmp as the way out when that fails. Sizes are in bytes.
 */
#include "quorpkg/volumes.h"

#include "core/tmp_dirs.h"
#include "quorpkg/package_info.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/tool.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"

#include <quor/fileop.h>
#include <quor/volume.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace QUORPackageTool {
namespace {

using Bytes = unsigned long long;

constexpr Bytes kMiB = 1024ULL * 1024;
// Added to the wanted size, so that a volume or partition is not filled to its last byte.
constexpr Bytes kMargin = 10 * kMiB;
constexpr Bytes kRootUploadMargin = 200 * kMiB;

// Anyone may take a fixed name in /tmp first, and take it again as often as root clears it: the system's
// temporary folder has a name there that nobody can know before root makes it, and a link in kOwnRunDir
// leads to it until the next boot.
constexpr char kSystemTmpPrefix[] = "/tmp/@tmp.";
constexpr char kSystemTmpLink[] = "system-tmp";
// RecordedSystemTmpDir demands exactly this mode, so after a change here folders made with the
// former mode are no longer accepted.
constexpr mode_t kSystemTmpMode = 0755;
constexpr char kRootUploadDir[] = "/var/tmp";
constexpr int kRootUploadDirFailed = 0x0C00;

// The size comes from a package or a server, and must not wrap around to a small one.
Bytes WithMargin(Bytes size, Bytes margin)
{
    // Sizes above the maximum less the margin are cut to that first, so the sum stops at the
    // maximum, which Fits then refuses for want of space.
    return std::min(size, std::numeric_limits<Bytes>::max() - margin) + margin;
}

bool Fits(Bytes needed, Bytes available)
{
    // An exact fit is enough: 100 bytes needed and 100 available passes.
    return available >= needed || CORE_FAIL(CoreError::kNotEnoughSpace);
}

// What a user other than root may still fill.
std::optional<Bytes> AvailableSpace(const char* path)
{
    struct statvfs status {};
    if (statvfs(path, &status) != 0) {
        return std::nullopt;
    }
    // Blocks are counted in units of f_frsize: 2560 of them at 4096 bytes are 10 MiB. The
    // conversion comes first so that the product is computed in the wide type.
    return Bytes{status.f_bavail} * status.f_frsize;
}

bool HasEnoughSpace(const char* path, Bytes needed)
{
    // An unreadable file system counts as one without room; %m prints the errno that statvfs left.
    const auto available = AvailableSpace(path);
    if (!available) {
        PKG_LOG(LOG_ERR, "Failed to get status of %s, %m", path);
        return false;
    }
    if (!Fits(needed, *available)) {
        PKG_LOG(LOG_ERR, "%s space is not enough", path);
        return false;
    }
    return true;
}

bool HasRoom(const char* volume, Bytes size, QUORMountVolInfo& info)
{
    // No margin is added for a volume the caller named, but its free space must exceed the size,
    // not just equal it.
    return volume != nullptr && QUORMountVolInfoGet(volume, info) == 0 && info.writable &&
           info.freeBytes > size;
}

bool ChooseVolume(Bytes size, int mode, QUORMountVolInfo& info)
{
    // With all bits set beforehand, a search that finds nothing and leaves the status untouched is
    // reported as lack of space.
    unsigned status = ~0U;
    const int found = VolumeAvailGet(WithMargin(size, kMargin), info, status, mode);
    if (found == -1) {
        PKG_LOG(LOG_ERR, "VolumeAvailGet() failed!! quorerr=[0x%04X]", QLIBCErrGet());
        return false;
    }
    // Anything but 0 and -1 means a volume was found; for 0 the status bits tell why not, lack of
    // space being asked first.
    if (found != 0) {
        return true;
    }
    if ((status & kVolumeStatusNoSpace) != 0) {
        return CORE_FAIL(CoreError::kNotEnoughSpace);
    }
    if ((status & kVolumeStatusNotReady) == 0) {
        return CORE_FAIL(CoreError::kNoVolume);
    }
    // Reached only when the not-ready bit is set: such a volume will do if it can be written to.
    return info.writable || CORE_FAIL(CoreError::kVolumeBuilding);
}

bool GetSystemInstallPathWithRoom(Bytes needed, std::string& path)
{
    std::string installPath;
    if (!PMSGetSystemInstallPath(installPath)) {
        PKG_LOG(LOG_ERR, "Failed to get system volumne");
        return false;
    }
    if (!HasEnoughSpace(installPath.c_str(), needed)) {
        PKG_LOG(LOG_ERR, "Failed to get enough space in system volumne, path=[%s] size=[%llu]",
                installPath.c_str(), needed);
        return false;
    }
    // The caller's path changes only on success.
    path = std::move(installPath);
    return true;
}

} // namespace

bool PMSCheckVolStatus(const char* path, unsigned long long size)
{
    if (path == nullptr || !VolumePathParse(path)) {
        return false;
    }
    QUORMountVolInfo info;
    if (QUORMountVolInfoGet(path, info) != 0) {
        // A volume that is simply not there is an ordinary answer and is not logged.
        if (QLIBCErrGet() != CoreError::kPathNotFound) {
            PKG_LOG(LOG_ERR, "Failed to get volume info %s, quorerr=[0x%04X]", path, QLIBCErrGet());
        }
        return false;
    }
    if (!info.writable) {
        return CORE_FAIL(CoreError::kVolumeReadOnly);
    }
    // The size is taken as it comes; GetAppStoreVolume has already added the margin to what it
    // passes.
    return Fits(size, info.freeBytes);
}

int VolumeCountGet(int kind, bool withColdStorage)
{
    const auto volumes = QUORMountVolAllEnum(kind, withColdStorage ? kVolumeWithColdStorage : 0);
    // Volumes that are read-only are not counted, so "exists" in the two functions below means
    // "exists and is writable".
    return static_cast<int>(std::ranges::count_if(volumes, &QUORMountVolInfo::writable));
}

bool IsAnyVolumeExists()
{
    return VolumeCountGet(kVolumeKindAll, true) != 0;
}

bool IsAnyGenericVolumeExists()
{
    return VolumeCountGet(kVolumeKindAll, false) != 0;
}

bool PackageManager::IsRootPartitionHasEnoughSpace()
{
    if (!HasEnoughSpace("/", kMargin)) {
        PKG_LOG(LOG_ERR, "root partition space is not enough");
        return false;
    }
    return true;
}

bool PackageManager::GetAppStoreVolume(const PackageInfo& info, const char* volume, unsigned long long size,
                                       std::string& path)
{
    const Bytes needed = WithMargin(size, kMargin);
    // For system packages the volume argument is ignored, even when it is null.
    if (info.install_type == "system") {
        return GetSystemInstallPathWithRoom(needed, path);
    }
    if (volume == nullptr || *volume == '\0') {
        PKG_LOG(LOG_ERR, "Failed to get install path, should not be empty");
        return false;
    }
    std::string volumeRoot;
    if (VolumePathParseEx(volume, volumeRoot) < 0) {
        PKG_LOG(LOG_ERR, "Failed to parse volume path: %s", volume);
        return false;
    }
    if (!PMSCheckVolStatus(volumeRoot.c_str(), needed)) {
        return false;
    }
    path = std::move(volumeRoot);
    return true;
}

bool PMSGetTmpDir(unsigned long long size, const char* volume, std::string& path, bool fallback)
{
    QUORMountVolInfo chosen;
    // Tried in this order, stopping at the first success: the caller's volume, any volume of the
    // default search, and with fallback a search that takes in cold storage. Without a named
    // volume HasRoom fails at once.
    const bool found = HasRoom(volume, size, chosen) || ChooseVolume(size, 0, chosen) ||
                       (fallback && ChooseVolume(size, kVolumeWithColdStorage, chosen));
    path.clear();
    if (!found) {
        return false;
    }
    if (QUORShareTmpPathGet(chosen.path, path) < 0) {
        PKG_LOG(LOG_ERR, "Fail to get share temp path from [%s]", chosen.path.c_str());
        return false;
    }
    return CreateTmpDir(path.c_str());
}

bool PMSGetTmpDir(unsigned long long size, const char* volume, std::string& path)
{
    return PMSGetTmpDir(size, volume, path, true);
}

bool PMSGetTmpDir(unsigned long long size, std::string& path)
{
    return PMSGetTmpDir(size, nullptr, path, true);
}

bool CanUploadtoRoot(unsigned long long size, std::string& path)
{
    // The blocks that are kept for root count here.
    struct statvfs root {};
    // An upload of 100 MiB needs 300 MiB free on the root partition.
    if (statvfs("/", &root) != 0 ||
        !Fits(WithMargin(size, kRootUploadMargin), Bytes{root.f_bfree} * root.f_frsize)) {
        return false;
    }
    if (QUORFSMkdirP(kRootUploadDir, kKeepOwner, kKeepGroup, 0700) < 0) {
        return CORE_FAIL(kRootUploadDirFailed);
    }
    path = kRootUploadDir;
    return true;
}

namespace {

std::string SystemTmpLink()
{
    return std::string(kOwnRunDir) + '/' + kSystemTmpLink;
}

// Only root can have made the link, but /tmp may have been emptied since, and the name taken by anyone.
std::optional<std::string> RecordedSystemTmpDir()
{
    struct stat status {};
    std::optional<std::string> path = util::ReadLink(SystemTmpLink());
    // lstat looks at the name itself, so a symbolic link in its place is no directory here.
    // ALLPERMS takes in the set-id and sticky bits, so 01755 is refused as well.
    if (path && path->starts_with(kSystemTmpPrefix) && lstat(path->c_str(), &status) == 0 &&
        S_ISDIR(status.st_mode) && status.st_uid == 0 && (status.st_mode & ALLPERMS) == kSystemTmpMode) {
        return path;
    }
    return std::nullopt;
}

// Two processes may make one at once: the one whose link stands is used by both.
std::optional<std::string> MakeSystemTmpDir()
{
    const util::UniqueFd own = OpenOwnRunDir();
    // The second round is for the loser of a race: its symlinkat fails with EEXIST, and it then
    // finds the winner's link. Without the run folder there is no round at all.
    for (int attempt = 0; own && attempt < 2; ++attempt) {
        if (auto recorded = RecordedSystemTmpDir()) {
            return recorded;
        }
        // A link that failed the check above must go, or symlinkat would fail with EEXIST every
        // time.
        if (util::ReadLink(SystemTmpLink())) {
            unlinkat(own.Get(), kSystemTmpLink, 0);
        }
        std::string made = std::string(kSystemTmpPrefix) + "XXXXXX";
        if (mkdtemp(made.data()) == nullptr) {
            return std::nullopt;
        }
        // mkdtemp makes the folder with mode 0700. The mode is widened before the link appears,
        // since another process that follows the link checks it.
        if (chmod(made.c_str(), kSystemTmpMode) == 0 &&
            symlinkat(made.c_str(), own.Get(), kSystemTmpLink) == 0) {
            return made;
        }
        // Saved because rmdir, which clears away the folder that got no link, may change errno.
        const int error = errno;
        rmdir(made.c_str());
        if (error != EEXIST) {
            errno = error;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

namespace {

util::UniqueFd RootsAlone(util::UniqueFd folder)
{
    // An empty descriptor passes through with errno as the failed opening left it; a folder that
    // is not root's alone becomes an empty one with EPERM.
    if (folder && !util::IsRootsAlone(folder.Get())) {
        errno = EPERM;
        return util::UniqueFd();
    }
    return folder;
}

} // namespace

util::UniqueFd OpenOwnRunDir()
{
    return RootsAlone(util::MakeDirectoryAt(AT_FDCWD, kOwnRunDir, 0, 0, 0755));
}

util::UniqueFd OpenOwnRunFolder(const std::string& name, mode_t mode)
{
    const util::UniqueFd own = OpenOwnRunDir();
    // Made relative to the open descriptor, so it lands in the very folder that was checked,
    // whatever the path leads to by now.
    return own ? RootsAlone(util::MakeDirectoryAt(own.Get(), name, 0, 0, mode)) : util::UniqueFd();
}

util::UniqueFd OpenOwnTmpDir()
{
    return OpenOwnRunFolder(util::BaseName(kOwnTmpDir), 0755);
}

std::vector<std::string> EveryTmpDir()
{
    std::vector<std::string> folders;
    // Volumes whose temporary path cannot be determined are left out.
    for (const QUORMountVolInfo& volume : QUORMountVolAllEnum(kVolumeKindAll, kVolumeWithColdStorage)) {
        std::string folder;
        if (QUORShareTmpPathGet(volume.path, folder) == 0) {
            folders.push_back(std::move(folder));
        }
    }
    // Only a folder already recorded is listed; listing makes none.
    if (auto system = RecordedSystemTmpDir()) {
        folders.push_back(std::move(*system));
    }
    folders.emplace_back(kRootUploadDir);
    return folders;
}

bool PMSGetSystemTmpDir(unsigned long long size, std::string& path)
{
    const auto available = AvailableSpace("/tmp");
    // Failing to read /tmp, too little room there and failing to make the folder all lead to the
    // root partition below.
    auto system =
        available && Fits(WithMargin(size, kMargin), *available) ? MakeSystemTmpDir() : std::nullopt;
    if (system) {
        path = std::move(*system);
        return true;
    }
    return CanUploadtoRoot(size, path);
}

} // namespace QUORPackageTool
