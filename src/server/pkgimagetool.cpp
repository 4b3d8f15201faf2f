#include "quorpkg/icons.h"

#include "quorpkg/files.h"
#include "quorpkg/http_client.h"
#include "quorpkg/package_manager.h"
#include "server/pkgcurltool.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/base64.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <tuple>
#include <unistd.h>

namespace QUORPackageTool {
namespace {

constexpr char kCacheRoot[] = "/var/cache/pkglist.tmp/icon/";
constexpr off_t kMinIconBytes = 11;
constexpr off_t kMaxIconBytes = 2 * 1024 * 1024 - 1;
constexpr mode_t kIconMode = 0600;
constexpr int kDownloadSeconds = 6;
constexpr std::size_t kVersionsKept = 2;
// A store names the icons, and so how many there are: together they take no more than this, and the cache's
// volume, which the system and the lists share, keeps this much free.
constexpr std::uint64_t kCacheBytes = 64ULL * 1024 * 1024;
constexpr std::uint64_t kFreeSpaceMargin = 16ULL * 1024 * 1024;
// group/package/version/file beneath the root.
constexpr int kCacheLevels = 4;
// What each file or folder of the cache counts for at least: folders take room too, and a store names them.
constexpr std::uint64_t kEntryBytes = 4096;

std::optional<std::string> JoinSegments(std::initializer_list<const char*> segments)
{
    const bool plain = std::ranges::all_of(
        segments, [](const char* segment) { return segment != nullptr && util::IsPlainName(segment); });
    return plain ? std::optional(util::Join(segments, "/")) : std::nullopt;
}

/// Gives the icon's file, and writes its web path.
std::optional<std::string> LocateIcon(std::initializer_list<const char*> segments, char* webPath,
                                      int webPathSize)
{
    const auto relative = JoinSegments(segments);
    if (!relative) {
        return std::nullopt;
    }
    if (webPath != nullptr && webPathSize > 0) {
        std::snprintf(webPath, static_cast<std::size_t>(webPathSize), "/pkgicon/%s", relative->c_str());
    }
    return kCacheRoot + *relative;
}

// Everyone may write beside the cache, and whoever had made it could lead its eviction anywhere.
bool IsCacheRoots()
{
    return util::IsOwnFolder(util::DirName(kCacheRoot));
}

// A folder of the cache's name that root did not make is moved aside: it stands where everyone may write.
bool MakeImageFolder(const std::string& path)
{
    const std::string root = util::DirName(kCacheRoot);
    if (!QUORPackageCore::MakeDirectoryForFile(root, 0755) ||
        !(IsCacheRoots() || util::ReclaimOwnFolder(root, 0755)) ||
        !QUORPackageCore::MakeDirectoryForFile(path, 0755)) {
        PKG_LOG(LOG_ERR, "Failed to make directory for image, path=[%s]", path.c_str());
        return false;
    }
    return true;
}

// What the store calls an image may be a page or a drawing of markup, so its first bytes must be an image's.
bool StartsAsAnImage(const std::string& path)
{
    constexpr std::string_view kPng = "\x89PNG";
    constexpr std::string_view kJpeg = "\xFF\xD8\xFF";
    const util::UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::array<char, 4> head{};
    const ssize_t count = file ? read(file.Get(), head.data(), head.size()) : -1;
    const std::string_view start(head.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
    return start.starts_with(kPng) || start.starts_with(kJpeg);
}

bool IsValidImageFile(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= kMinIconBytes &&
           status.st_size <= kMaxIconBytes && StartsAsAnImage(path);
}

// A failed fill takes back what it made: the file, and the folders that only it would have used.
bool KeepIfValid(const std::string& path)
{
    const bool valid = IsValidImageFile(path);
    if (!valid) {
        unlink(path.c_str());
        for (std::string folder = util::DirName(path);
             folder.size() > sizeof kCacheRoot - 1 && rmdir(folder.c_str()) == 0;
             folder = util::DirName(folder)) {
        }
    }
    return valid;
}

/// The bytes of the files and folders beneath `path`, `levels` deep, without following a link.
std::uint64_t BytesBeneath(const std::string& path, int levels)
{
    std::uint64_t bytes = 0;
    for (const std::string& name : util::ListDirectory(path).value_or(std::vector<std::string>())) {
        const std::string entry = (path + '/').append(name);
        struct stat status {};
        if (lstat(entry.c_str(), &status) != 0) {
            continue;
        }
        bytes += std::max(static_cast<std::uint64_t>(status.st_blocks) * 512, kEntryBytes);
        if (S_ISDIR(status.st_mode) && levels > 1) {
            bytes += BytesBeneath(entry, levels - 1);
        }
    }
    return bytes;
}

/// How large a new icon may be: within its own bound, the cache's total and the free space of its volume.
std::uint64_t IconRoom()
{
    struct statvfs volume {};
    if (statvfs(kCacheRoot, &volume) != 0) {
        return 0;
    }
    const std::uint64_t free = std::uint64_t{volume.f_bavail} * volume.f_frsize;
    const std::uint64_t used = BytesBeneath(kCacheRoot, kCacheLevels);
    return std::min({std::uint64_t{kMaxIconBytes}, kCacheBytes - std::min(kCacheBytes, used),
                     free - std::min(free, kFreeSpaceMargin)});
}

bool SaveBase64Image(std::string_view text, const std::string& path)
{
    // Four characters carry three bytes; what cannot fit is not decoded.
    if (text.size() / 4 * 3 > static_cast<std::size_t>(kMaxIconBytes) + 3) {
        PKG_LOG(LOG_ERR, "Failed to save image, more than %lld bytes", static_cast<long long>(kMaxIconBytes));
        return false;
    }
    const auto bytes = QLIBCBase64Decode(text);
    if (!bytes) {
        return false;
    }
    if (bytes->size() < static_cast<std::size_t>(kMinIconBytes) || bytes->size() > IconRoom()) {
        PKG_LOG(LOG_ERR, "Failed to save image of %zu bytes, too small, or no room in the cache",
                bytes->size());
        return false;
    }
    if (!util::SaveFile(path, *bytes, kIconMode)) {
        PKG_LOG(LOG_ERR, "failed to save data");
        return false;
    }
    return true;
}

bool DownloadImage(const char* url, const std::string& path)
{
    const std::uint64_t room = IconRoom();
    if (room < static_cast<std::uint64_t>(kMinIconBytes)) {
        PKG_LOG(LOG_ERR, "Failed to download image, no room in the cache, url=[%s]",
                util::WithoutCredentials(url).c_str());
        return false;
    }
    std::string type;
    if (!DownloadFileAtMost(url, path.c_str(), room, &type, nullptr, &kDownloadSeconds, kFreeSpaceMargin)) {
        return false;
    }
    if (!type.empty() && type != "image/jpeg" && type != "image/png") {
        PKG_LOG(LOG_ERR, "Failed to download image, wrong content type, type=[%s] url=[%s]", type.c_str(),
                util::WithoutCredentials(url).c_str());
        unlink(path.c_str());
        return false;
    }
    return true;
}

void FillFromServer(const char* source, const std::string& path)
{
    const std::string_view text = source;
    if (text.starts_with("http://") || text.starts_with("https://")) {
        if (!DownloadImage(source, path)) {
            PKG_LOG(LOG_ERR, "Failed to download image file, url=[%s] path=[%s]",
                    util::WithoutCredentials(source).c_str(), path.c_str());
        }
    } else if (!SaveBase64Image(text, path)) {
        PKG_LOG(LOG_ERR, "Failed to save base64 imaget file, path=[%s]", path.c_str());
    }
}

const std::string& IconText(const PackageInfo& info, PKG_INFO_TYPE type)
{
    return type == PKG_INFO_PACKAGE_ICON ? info.package_icon : info.package_icon_256;
}

[[noreturn]] void ThrowFileError(const std::string& path)
{
    throw std::system_error(errno, std::generic_category(), path);
}

} // namespace

bool PMSGetServerImage(const char* group, const char* package, const char* version, const char* file,
                       const char* source, char* webPath, int webPathSize, bool fill)
{
    const auto path = LocateIcon({group, package, version, file}, webPath, webPathSize);
    if (path && IsValidImageFile(*path)) {
        return true;
    }
    if (!path || !fill || source == nullptr || !MakeImageFolder(*path)) {
        return false;
    }

    FillFromServer(source, *path);
    try {
        TryEvictOldServerImageCache(*path);
    } catch (const std::system_error& error) {
        PKG_LOG(LOG_ERR, "Failed to evict package image cache, relatedpath=[%s] reason=[%s]", path->c_str(),
                error.what());
    }
    return KeepIfValid(*path);
}

bool PMSGetInstallImage(PKG_INFO_TYPE type, const char* group, const char* package, const char* version,
                        const char* file, char* webPath, int webPathSize, bool fill)
{
    const auto path = LocateIcon({group, package, version, file}, webPath, webPathSize);
    if (path && IsValidImageFile(*path)) {
        return true;
    }
    if (!path || !fill || !MakeImageFolder(*path)) {
        return false;
    }
    PackageInfo info;
    if (PMSLoadPKGInfoFile(PackagePaths::Installed(package).Dir(), info, nullptr, InfoMask::kIcon) &&
        !IconText(info, type).empty()) {
        SaveBase64Image(IconText(info, type), *path);
    }
    return KeepIfValid(*path);
}

bool PMSGetImageByPath(PKG_INFO_TYPE type, const char* path, std::string& icon)
{
    if (path == nullptr) {
        PKG_LOG(LOG_ERR, "Failed to get install image, package path should not be empty");
        return false;
    }
    if (type != PKG_INFO_PACKAGE_ICON && type != PKG_INFO_PACKAGE_ICON_256) {
        PKG_LOG(LOG_ERR, "Failed to get install image, wrong type");
        return false;
    }
    PackageInfo info;
    if (!PackageManager::getPackageInfoByPath(path, info, nullptr)) {
        PKG_LOG(LOG_ERR, "Failed to get package info, path=[%s]", path);
        return false;
    }
    if (IconText(info, type).empty()) {
        return false;
    }
    auto bytes = QLIBCBase64Decode(IconText(info, type));
    if (!bytes) {
        PKG_LOG(LOG_ERR, "Failed to decode base64");
        return false;
    }
    icon = std::move(*bytes);
    return true;
}

bool PMSGetInstallImageByName(PKG_INFO_TYPE type, const char* package, std::string& icon)
{
    if (package == nullptr) {
        PKG_LOG(LOG_ERR, "Failed to get install image, package name should not be empty");
        return false;
    }
    return util::IsPlainName(package) &&
           PMSGetImageByPath(type, PackagePaths::Installed(package).Dir().c_str(), icon);
}

bool PMSGetImageTmpPath(const char* first, const char* second, const char* third, std::string& path)
{
    const auto relative = JoinSegments({first, second, third});
    if (!relative || !MakeImageFolder(kCacheRoot + *relative)) {
        return false;
    }
    path = kCacheRoot + *relative;
    return true;
}

void TryEvictOldServerImageCache(const std::string& iconPath)
{
    // Only an icon of the cache, root/s1/s2/s3/s4, leads to a folder that may be trimmed.
    const std::vector<std::string> segments =
        iconPath.starts_with(kCacheRoot)
            ? util::Split(std::string_view(iconPath).substr(sizeof kCacheRoot - 1), "/")
            : std::vector<std::string>();
    if (segments.size() != 4 ||
        !std::ranges::all_of(segments,
                             [](const std::string& segment) { return util::IsPlainName(segment); }) ||
        !IsCacheRoots()) {
        PKG_LOG(LOG_ERR, "Failed to evict package image cache, not an icon of it, path=[%s]",
                iconPath.c_str());
        return;
    }
    const std::string ownFolder = util::DirName(iconPath);
    const std::string parent = util::DirName(ownFolder);
    const auto names = util::ListDirectory(parent);
    if (!names) {
        ThrowFileError(parent);
    }

    // File times are coarse; among equals, the icon's own folder counts as the newest.
    std::vector<std::tuple<std::time_t, long, bool, std::string>> versions;
    for (const std::string& name : *names) {
        const std::string path = (parent + '/').append(name);
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) {
            ThrowFileError(path);
        }
        versions.emplace_back(status.st_mtim.tv_sec, status.st_mtim.tv_nsec, path == ownFolder, path);
    }
    std::ranges::sort(versions);
    for (std::size_t oldest = 0; oldest + kVersionsKept < versions.size(); ++oldest) {
        const std::string& path = std::get<std::string>(versions[oldest]);
        if (!util::RemoveTree(path)) {
            ThrowFileError(path);
        }
    }
}

void EvictInstallPackageImageCache(const std::string& package)
{
    if (util::IsPlainName(package) && IsCacheRoots()) {
        util::RemoveTree(kCacheRoot + ("INST/" + package));
    }
}

} // namespace QUORPackageTool
