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
#include <cctype>
#include <cerrno>
#include <cstdint>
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

std::uint32_t BigEndian(std::string_view bytes, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// A header, then chunks of a length, a type of four letters, the data and a check, through "IEND" at the end.
bool IsPng(std::string_view bytes)
{
    constexpr std::string_view kSignature("\x89PNG\r\n\x1A\n", 8);
    constexpr std::size_t kChunkFrame = 12;
    constexpr std::size_t kHeaderBytes = 13;
    if (!bytes.starts_with(kSignature) || bytes.size() < kSignature.size() + kChunkFrame + kHeaderBytes ||
        bytes.substr(kSignature.size() + 4, 4) != "IHDR" ||
        BigEndian(bytes, kSignature.size(), 4) != kHeaderBytes) {
        return false;
    }
    const std::string_view header = bytes.substr(kSignature.size() + 8, kHeaderBytes);
    const std::uint32_t width = BigEndian(header, 0, 4);
    const std::uint32_t height = BigEndian(header, 4, 4);
    const auto depth = static_cast<unsigned char>(header[8]);
    const auto color = static_cast<unsigned char>(header[9]);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
        std::string_view("\x01\x02\x04\x08\x10").find(static_cast<char>(depth)) == std::string_view::npos ||
        (color != 0 && color != 2 && color != 3 && color != 4 && color != 6) || header[10] != 0 ||
        header[11] != 0 || static_cast<unsigned char>(header[12]) > 1) {
        return false;
    }
    bool data = false;
    for (std::size_t at = kSignature.size(); bytes.size() - at >= kChunkFrame;) {
        const std::uint64_t length = BigEndian(bytes, at, 4);
        const std::string_view type = bytes.substr(at + 4, 4);
        if (!std::ranges::all_of(type,
                                 [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }) ||
            length > bytes.size() - at - kChunkFrame) {
            return false;
        }
        at += kChunkFrame + length;
        data = data || type == "IDAT";
        if (type == "IEND") {
            return data && length == 0 && at == bytes.size();
        }
    }
    return false;
}

// Segments of a marker and a length, a frame among them, then the scan's data through the end marker.
bool IsJpeg(std::string_view bytes)
{
    if (bytes.size() < 4 || !bytes.starts_with("\xFF\xD8") || !bytes.ends_with("\xFF\xD9")) {
        return false;
    }
    bool frame = false;
    for (std::size_t at = 2; at + 4 <= bytes.size();) {
        if (bytes[at] != '\xFF') {
            return false;
        }
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) {
            ++at; // fill
            continue;
        }
        const std::size_t length = BigEndian(bytes, at + 2, 2);
        if (length < 2 || length > bytes.size() - at - 2) {
            return false;
        }
        if (marker == 0xDA) {
            return frame;
        }
        frame =
            frame || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC);
        at += 2 + length;
    }
    return false;
}

/// The images that the cache keeps, each under the suffix by which the web server serves its type.
struct ImageKind {
    const char* suffix;
    const char* contentType;
    bool (*holds)(std::string_view bytes);
};

constexpr ImageKind kImageKinds[] = {
    {".png", "image/png", IsPng},
    {".jpg", "image/jpeg", IsJpeg},
};

/// The kind of image that the bytes are, by their header and structure.
const ImageKind* KindOf(std::string_view bytes)
{
    if (bytes.size() < static_cast<std::size_t>(kMinIconBytes) ||
        bytes.size() > static_cast<std::size_t>(kMaxIconBytes)) {
        return nullptr;
    }
    const auto kind =
        std::ranges::find_if(kImageKinds, [&](const ImageKind& each) { return each.holds(bytes); });
    return kind != std::end(kImageKinds) ? kind : nullptr;
}

/// Where an icon lives. The caller's name keeps only its stem: the cache names the file by the type of image
/// that it holds, as the web server serves a file by its name.
struct IconPlace {
    std::string relativeFolder;
    std::string stem;

    std::string Path(const ImageKind& kind) const
    {
        return kCacheRoot + relativeFolder + '/' + stem + kind.suffix;
    }

    void WriteWebPath(const ImageKind& kind, char* webPath, int webPathSize) const
    {
        if (webPath != nullptr && webPathSize > 0) {
            std::snprintf(webPath, static_cast<std::size_t>(webPathSize), "/pkgicon/%s/%s%s",
                          relativeFolder.c_str(), stem.c_str(), kind.suffix);
        }
    }
};

std::optional<IconPlace> LocateIcon(const char* group, const char* package, const char* version,
                                    const char* file)
{
    const auto folder = JoinSegments({group, package, version});
    const std::string_view name = file != nullptr ? file : "";
    std::string stem(name.substr(0, name.find('.')));
    if (!folder || !util::IsPlainName(name) || !util::IsPlainName(stem)) {
        return std::nullopt;
    }
    return IconPlace{*folder, std::move(stem)};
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

/// The kind of the cached image at that place, when a whole one of that kind is there.
const ImageKind* CachedKind(const IconPlace& place)
{
    for (const ImageKind& kind : kImageKinds) {
        const auto bytes = util::ReadRegularFile(place.Path(kind), kMaxIconBytes + 1);
        if (bytes && KindOf(*bytes) == &kind) {
            return &kind;
        }
    }
    return nullptr;
}

// Writes the web path of the image at that place, until one is there the path that a PNG image would have,
// and says whether one is there.
bool ShowCachedImage(const IconPlace& place, char* webPath, int webPathSize)
{
    const ImageKind* kind = CachedKind(place);
    place.WriteWebPath(kind != nullptr ? *kind : kImageKinds[0], webPath, webPathSize);
    return kind != nullptr;
}

// A failed fill takes back the folders that only it would have used.
void RemoveEmptyFolders(const IconPlace& place)
{
    for (std::string folder = kCacheRoot + place.relativeFolder;
         folder.size() > sizeof kCacheRoot - 1 && rmdir(folder.c_str()) == 0;
         folder = util::DirName(folder)) {
    }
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

std::optional<std::string> DecodeImage(std::string_view text)
{
    // Four characters carry three bytes; what cannot fit is not decoded.
    if (text.size() / 4 * 3 > static_cast<std::size_t>(kMaxIconBytes) + 3) {
        PKG_LOG(LOG_ERR, "Failed to save image, more than %lld bytes", static_cast<long long>(kMaxIconBytes));
        return std::nullopt;
    }
    auto bytes = QLIBCBase64Decode(text);
    if (bytes && (bytes->size() < static_cast<std::size_t>(kMinIconBytes) || bytes->size() > IconRoom())) {
        PKG_LOG(LOG_ERR, "Failed to save image of %zu bytes, too small, or no room in the cache",
                bytes->size());
        return std::nullopt;
    }
    return bytes;
}

// The download goes to the stem alone, a name that no type is served by, and is read back whole.
std::optional<std::string> DownloadImage(const char* url, const IconPlace& place, std::string& type)
{
    const std::uint64_t room = IconRoom();
    if (room < static_cast<std::uint64_t>(kMinIconBytes)) {
        PKG_LOG(LOG_ERR, "Failed to download image, no room in the cache, url=[%s]",
                util::WithoutCredentials(url).c_str());
        return std::nullopt;
    }
    const std::string path = kCacheRoot + place.relativeFolder + '/' + place.stem;
    if (!DownloadFileAtMost(url, path.c_str(), room, &type, nullptr, &kDownloadSeconds, kFreeSpaceMargin)) {
        return std::nullopt;
    }
    auto bytes = util::ReadRegularFile(path, kMaxIconBytes + 1);
    unlink(path.c_str());
    return bytes;
}

/// Keeps the bytes as the icon, under the name of the type of image that they are.
const ImageKind* KeepImage(const IconPlace& place, const std::optional<std::string>& bytes,
                           const std::string& contentType)
{
    const ImageKind* kind = bytes ? KindOf(*bytes) : nullptr;
    if (kind == nullptr || (!contentType.empty() && contentType != kind->contentType)) {
        PKG_LOG(LOG_ERR, "Failed to keep image, not a whole PNG or JPEG image of its content type, type=[%s]",
                util::LogExcerpt(contentType).c_str());
        return nullptr;
    }
    if (!util::SaveFile(place.Path(*kind), *bytes, kIconMode)) {
        PKG_LOG(LOG_ERR, "failed to save data");
        return nullptr;
    }
    return kind;
}

const ImageKind* FillFromServer(const char* source, const IconPlace& place)
{
    const std::string_view text = source;
    std::string type;
    const std::optional<std::string> bytes = text.starts_with("http://") || text.starts_with("https://")
                                                 ? DownloadImage(source, place, type)
                                                 : DecodeImage(text);
    const ImageKind* kind = KeepImage(place, bytes, type);
    if (kind == nullptr) {
        PKG_LOG(LOG_ERR, "Failed to get image file, source=[%s] path=[%s/%s]",
                util::LogExcerpt(util::WithoutCredentials(source)).c_str(), place.relativeFolder.c_str(),
                place.stem.c_str());
    }
    return kind;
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
    const auto place = LocateIcon(group, package, version, file);
    if (!place) {
        return false;
    }
    if (ShowCachedImage(*place, webPath, webPathSize)) {
        return true;
    }
    if (!fill || source == nullptr || !MakeImageFolder(place->Path(kImageKinds[0]))) {
        return false;
    }

    const ImageKind* kind = FillFromServer(source, *place);
    if (kind == nullptr) {
        RemoveEmptyFolders(*place);
        return false;
    }
    place->WriteWebPath(*kind, webPath, webPathSize);
    try {
        TryEvictOldServerImageCache(place->Path(*kind));
    } catch (const std::system_error& error) {
        PKG_LOG(LOG_ERR, "Failed to evict package image cache, relatedpath=[%s] reason=[%s]",
                place->Path(*kind).c_str(), error.what());
    }
    return CachedKind(*place) == kind;
}

bool PMSGetInstallImage(PKG_INFO_TYPE type, const char* group, const char* package, const char* version,
                        const char* file, char* webPath, int webPathSize, bool fill)
{
    const auto place = LocateIcon(group, package, version, file);
    if (!place) {
        return false;
    }
    if (ShowCachedImage(*place, webPath, webPathSize)) {
        return true;
    }
    if (!fill || !MakeImageFolder(place->Path(kImageKinds[0]))) {
        return false;
    }
    PackageInfo info;
    const bool given =
        PMSLoadPKGInfoFile(PackagePaths::Installed(package).Dir(), info, nullptr, InfoMask::kIcon) &&
        !IconText(info, type).empty();
    const ImageKind* kind = given ? KeepImage(*place, DecodeImage(IconText(info, type)), "") : nullptr;
    if (kind == nullptr) {
        RemoveEmptyFolders(*place);
        return false;
    }
    place->WriteWebPath(*kind, webPath, webPathSize);
    return true;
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
