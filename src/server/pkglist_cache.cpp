#include "server/pkglist_cache.h"

#include "installed/registry_stamp.h"
#include "quorpkg/files.h"
#include "tool/language.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <cerrno>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace QUORPackageCore {
namespace {

constexpr long kLifetimeSeconds = 900;
// A list holds the feeds' addresses from the root-only feeds file, and the links of the store's entries, and
// either may carry credentials.
constexpr mode_t kCacheMode = 0600;

// Whole seconds would hide a feed that was added right after the list was fetched.
bool IsOutdatedByFeedsFile(const std::string& cachePath)
{
    struct stat feeds {};
    struct stat cache {};
    return stat(kFeedsFile, &feeds) != 0 || stat(cachePath.c_str(), &cache) != 0 ||
           std::tie(feeds.st_mtim.tv_sec, feeds.st_mtim.tv_nsec) >
               std::tie(cache.st_mtim.tv_sec, cache.st_mtim.tv_nsec);
}

} // namespace

std::string ListCachePath(const char* name, const std::string& language)
{
    return util::Format("/var/cache/quorpkg/pkglist/%s.%s", name,
                        QUORPackageTool::ServerListLanguage(language).c_str());
}

ListCache::ListCache(Source source, std::string path, Basis basis)
    : source_(source), path_(std::move(path)), basis_(basis), readAt_(RegistryReadMoment())
{
}

// An install's eviction may have failed to delete a list filtered by the installed packages.
bool ListCache::IsFresh() const
{
    return !path_.empty() && IsFileLastModifiedInSeconds(path_, kLifetimeSeconds) &&
           (source_ == Source::Quor || !IsOutdatedByFeedsFile(path_)) &&
           (basis_ == Basis::Server || IsCacheFileCurrent(path_));
}

bool ListCache::Load(Json::Value& list) const
{
    auto cached = IsFresh() ? util::LoadJsonFile(path_) : std::nullopt;
    if (!cached || util::IfObject(*cached).empty()) {
        return false;
    }
    list = std::move(*cached);
    return true;
}

void ListCache::Store(const Json::Value& list) const
{
    if (path_.empty()) {
        return;
    }
    if (!MakeDirectoryForFile(path_, 0755)) {
        PKG_LOG(LOG_ERR, "Failed to mkdir for file, path=[%s]", path_.c_str());
    } else if (util::SaveLargeJsonFile(path_, list, kCacheMode)) {
        if (basis_ == Basis::Registry) {
            StampCacheFile(path_, readAt_);
        }
        return;
    }
    PKG_LOG(LOG_WARNING, "Failed to put %s pkglist into file, path=[%s]",
            source_ == Source::Quor ? "quor" : "other", path_.c_str());
}

void ListCache::Evict() const
{
    if (!path_.empty() && unlink(path_.c_str()) != 0 && errno != ENOENT) {
        PKG_LOG(LOG_WARNING, "Failed to evict pkglist, path=[%s] reason=[%m]", path_.c_str());
    }
}

} // namespace QUORPackageCore
