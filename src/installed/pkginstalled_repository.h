#pragma once

#include "quorpkg/installed.h"

namespace QUORPackageCore {

class ConfigurationService;
class PackageEventService;

/// Exported with this layout, because host programs build it where they build the locator's services.
class QUORPKG_API PackageInstalledRepositoryImpl : public PackageInstalledRepository {
public:
    /// Empties the memory copies whenever a package is registered or unregistered.
    PackageInstalledRepositoryImpl(ConfigurationService& configuration, PackageEventService& events);

    bool GetExistence(Json::Value& out) override;
    bool GetDependencyGraph(Json::Value& out) override;
    bool GetBreakGraph(Json::Value& out) override;
    bool GetConflictGraph(Json::Value& out) override;
    bool GetDataShareOwnership(Json::Value& out) override;
    bool GetUiConfigSketches(Json::Value& out) override;
    bool GetAllPackages(const std::string& language, PKG_INFO_ADDITIONAL mask,
                        std::map<std::string, QUORPackageTool::PackageInfo>& packages) override;

    /// Deletes the files of every view. The memory copies of other processes stay until their own eviction.
    static void EvictCache(const std::string& packageName);
    void EvictInMemoryCache(const std::string& event, const Json::Value& data);

    /// Whether the view at `path` is in memory or on disk. A view has no age: it holds until evicted.
    bool IsCachedInTime(const std::string& path);
    /// Copies the view out of memory, or loads it from its file into memory.
    bool GetFromCache(const std::string& path, Json::Value& out);
    /// Keeps the view in memory and writes it to its file; an empty one becomes {} in both.
    bool PutIntoCache(const std::string& path, Json::Value& value);

private:
    std::map<std::string, Json::Value> cache_;
    [[maybe_unused]] ConfigurationService& configuration_;
    PackageEventService& events_;
};

} // namespace QUORPackageCore
