#pragma once

#include "quorpkg/installed.h"

namespace QUORPackageCore {

class ConfigurationService;
class PackageEventService;

class PackageInstalledRepositoryImpl : public PackageInstalledRepository {
public:
    PackageInstalledRepositoryImpl(ConfigurationService& configuration, PackageEventService& events);

    bool GetExistence(Json::Value& out) override { return CopyView(View::Existence, out); }
    bool GetDependencyGraph(Json::Value& out) override { return CopyView(View::DependencyGraph, out); }
    bool GetBreakGraph(Json::Value& out) override { return CopyView(View::BreakGraph, out); }
    bool GetConflictGraph(Json::Value& out) override { return CopyView(View::ConflictGraph, out); }
    bool GetDataShareOwnership(Json::Value& out) override { return CopyView(View::DataShareOwnership, out); }
    bool GetUiConfigSketches(Json::Value& out) override { return CopyView(View::UiConfigSketches, out); }
    bool GetAllPackages(const std::string& language, PKG_INFO_ADDITIONAL mask,
                        std::map<std::string, QUORPackageTool::PackageInfo>& packages) override;
    std::shared_ptr<const Json::Value> GetView(View view) override;

    /// Deletes the cache file of every view, whichever package changed.
    static void EvictCache(const std::string& packageName);
    void EvictInMemoryCache() { cache_.clear(); }

private:
    bool CopyView(View view, Json::Value& out);
    std::shared_ptr<const Json::Value> GetFromCache(const std::string& path);
    bool PutIntoCache(const std::string& path, Json::Value& value);

    /// By the path of the view's cache file. Shared, so that an eviction cannot take a view from its reader.
    std::map<std::string, std::shared_ptr<const Json::Value>> cache_;
};

} // namespace QUORPackageCore
