#pragma once

#include "quorpkg/export.h"
#include "quorpkg/package_info.h"
#include "quorpkg/package_manager.h"

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace QUORPackageCore {

class ConfigurationService;
class PackageEventService;
class PackageInfoService;
class PackageSettingService;
class ServerListService;

/// Scans /var/packages and derives views of it. A view is built on first demand and then kept, in memory and
/// under /var/cache/quorpkg/installed, until a package is registered or unregistered.
class QUORPKG_API PackageInstalledRepository {
public:
    virtual ~PackageInstalledRepository();

    /// Each copies one view into `out`. P is a package; an edge is {"c": operator, "v": version}.
    virtual bool GetExistence(Json::Value& out) = 0; ///< {P: 1}
    virtual bool
    GetDependencyGraph(Json::Value& out) = 0;         ///< {"dependees": {P: {needed: 1}}, "dependers": ...}
    virtual bool GetBreakGraph(Json::Value& out) = 0; ///< {"breakees": {P: {named: edge}}, "breakers": ...}
    virtual bool GetConflictGraph(Json::Value& out) = 0; ///< {"conflictees": ..., "conflicters": ...}
    /// {"ownees": {P: {share: "strong"}}, "owners": {share: {P: "strong"}}}
    virtual bool GetDataShareOwnership(Json::Value& out) = 0;
    /// {P: {"allUsers": bool, "qvxappnames": [name]}}
    virtual bool GetUiConfigSketches(Json::Value& out) = 0;

    /// Scans afresh, and adds each package whose INFO loads under the name that its INFO gives.
    virtual bool GetAllPackages(const std::string& language, PKG_INFO_ADDITIONAL mask,
                                std::map<std::string, QUORPackageTool::PackageInfo>& packages) = 0;
};

/// Keeps each view in memory and in a file of its own.
class QUORPKG_API PackageInstalledRepositoryImpl : public PackageInstalledRepository {
public:
    /// Empties the memory copies whenever a package is registered or unregistered.
    PackageInstalledRepositoryImpl(ConfigurationService& configuration, PackageEventService& events);
    ~PackageInstalledRepositoryImpl() override;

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

/// Questions about the installed packages as a set. Outputs are added to, never cleared. Records are loaded
/// in `language` with `mask`; those found through a graph carry only their name when the mask is 0.
class QUORPKG_API PackageInstalledService {
public:
    using PackageList = std::list<QUORPackageTool::PackageInfo>;
    using PackageMap = std::map<std::string, QUORPackageTool::PackageInfo>;

    virtual ~PackageInstalledService();

    /// The dependencies of `name`, then itself. Unless `force`, what already runs is left out.
    virtual bool GetStartOrderByName(const std::string& name, bool force, const std::string& language,
                                     PKG_INFO_ADDITIONAL mask, PackageList& order) = 0;
    /// The dependers of `name`, then itself. Unless `force`, what does not run is left out.
    virtual bool GetStopOrderByName(const std::string& name, bool force, const std::string& language,
                                    PKG_INFO_ADDITIONAL mask, PackageList& order) = 0;

    /// What `name` depends on within `level` steps, whether installed or not.
    virtual bool GetDependeesByNameAndLevel(const std::string& name, int level, const std::string& language,
                                            PKG_INFO_ADDITIONAL mask, PackageMap& found) = 0;
    /// What depends on `name` within `level` steps.
    virtual bool GetDependersByNameAndLevel(const std::string& name, int level, const std::string& language,
                                            PKG_INFO_ADDITIONAL mask, PackageMap& found) = 0;

    /// The packages with a break rule that the candidate's version meets.
    virtual bool GetBreakersByInfo(const QUORPackageTool::PackageInfo& candidate, const std::string& language,
                                   PKG_INFO_ADDITIONAL mask, PackageMap& found) = 0;
    /// The packages that the candidate conflicts with, unless it breaks or replaces them, and those that
    /// conflict with it.
    virtual bool GetConflictersByInfo(const QUORPackageTool::PackageInfo& candidate,
                                      const std::string& language, PKG_INFO_ADDITIONAL mask,
                                      PackageMap& found) = 0;

    /// The groups of the installed packages that a privilege file asks to join.
    virtual bool GetJoineeGroupNamesByPrivilege(const Json::Value& privilege,
                                                std::set<std::string>& groups) = 0;
    /// The users of the installed packages that ask to join the group of `name`.
    virtual bool GetJoinerUserNamesByName(const std::string& name, std::set<std::string>& users) = 0;
    /// The packages that depend strongly on a data share.
    virtual bool GetDataShareOwners(const std::string& share, std::set<std::string>& owners) = 0;

    virtual bool GetAllPackages(const std::string& language, PKG_INFO_ADDITIONAL mask,
                                PackageMap& packages) = 0;
    /// The packages that meet at least one of `constraints`.
    virtual bool GetAllPackagesWhoMatchConstraints(const QUORPackageTool::DepPkgVector& constraints,
                                                   const std::string& language, PKG_INFO_ADDITIONAL mask,
                                                   PackageMap& found) = 0;
    virtual bool GetPackage(const std::string& language, PKG_INFO_ADDITIONAL mask, const std::string& name,
                            QUORPackageTool::PackageInfo& info) = 0;

    /// False for a package without UI applications.
    virtual bool GetAppNamesByName(const std::string& name, std::set<std::string>& apps) = 0;
    /// Whether one of the package's UI applications is open to all users.
    virtual bool IsAppPrivilegeAllAllowed(const std::string& name) = 0;
    virtual bool IsInstalled(const std::string& name) = 0;
    virtual bool GetAllPackageNames(std::set<std::string>& names) = 0;
};

/// The installed service over a repository; the locator builds the one that the system uses.
class QUORPKG_API PackageInstalledServiceImpl : public PackageInstalledService {
public:
    PackageInstalledServiceImpl(PackageInstalledRepository& repository, PackageInfoService& infoService);
    ~PackageInstalledServiceImpl() override;

    bool GetStartOrderByName(const std::string& name, bool force, const std::string& language,
                             PKG_INFO_ADDITIONAL mask, PackageList& order) override;
    bool GetStopOrderByName(const std::string& name, bool force, const std::string& language,
                            PKG_INFO_ADDITIONAL mask, PackageList& order) override;
    bool GetDependeesByNameAndLevel(const std::string& name, int level, const std::string& language,
                                    PKG_INFO_ADDITIONAL mask, PackageMap& found) override;
    bool GetDependersByNameAndLevel(const std::string& name, int level, const std::string& language,
                                    PKG_INFO_ADDITIONAL mask, PackageMap& found) override;
    bool GetBreakersByInfo(const QUORPackageTool::PackageInfo& candidate, const std::string& language,
                           PKG_INFO_ADDITIONAL mask, PackageMap& found) override;
    bool GetConflictersByInfo(const QUORPackageTool::PackageInfo& candidate, const std::string& language,
                              PKG_INFO_ADDITIONAL mask, PackageMap& found) override;
    bool GetJoineeGroupNamesByPrivilege(const Json::Value& privilege, std::set<std::string>& groups) override;
    bool GetJoinerUserNamesByName(const std::string& name, std::set<std::string>& users) override;
    bool GetDataShareOwners(const std::string& share, std::set<std::string>& owners) override;
    bool GetAllPackages(const std::string& language, PKG_INFO_ADDITIONAL mask, PackageMap& packages) override;
    bool GetAllPackagesWhoMatchConstraints(const QUORPackageTool::DepPkgVector& constraints,
                                           const std::string& language, PKG_INFO_ADDITIONAL mask,
                                           PackageMap& found) override;
    bool GetPackage(const std::string& language, PKG_INFO_ADDITIONAL mask, const std::string& name,
                    QUORPackageTool::PackageInfo& info) override;
    bool GetAppNamesByName(const std::string& name, std::set<std::string>& apps) override;
    bool IsAppPrivilegeAllAllowed(const std::string& name) override;
    bool IsInstalled(const std::string& name) override;
    bool GetAllPackageNames(std::set<std::string>& names) override;

private:
    QUORPKG_LOCAL bool FindStartStopOrderByName(bool isStart, const std::string& name, bool force,
                                                const std::string& language, PKG_INFO_ADDITIONAL mask,
                                                PackageList& order);
    QUORPKG_LOCAL bool FindDependenciesByRelationshipNameLevel(const char* relationship,
                                                               const std::string& name, int level,
                                                               const std::string& language,
                                                               PKG_INFO_ADDITIONAL mask, PackageMap& found);
    /// The record of a name found in a graph: only the name when the mask is 0.
    QUORPKG_LOCAL bool LoadRecord(const std::string& language, PKG_INFO_ADDITIONAL mask,
                                  const std::string& name, QUORPackageTool::PackageInfo& info);
    /// Stores that record in `found`.
    QUORPKG_LOCAL bool AddRecord(const std::string& language, PKG_INFO_ADDITIONAL mask,
                                 const std::string& name, PackageMap& found);

    PackageInstalledRepository& repository_;
    PackageInfoService& infoService_;
    QUORPackageTool::PackageManager manager_;
};

/// Builds App Depot's entries of installed packages: `out` gets one member for each. `force` has no effect.
class QUORPKG_API InstalledListRepository {
public:
    virtual ~InstalledListRepository();

    virtual bool GetAll(bool force, const std::string& user, const std::string& language,
                        PKG_INFO_ADDITIONAL mask, Json::Value& out) = 0;
    /// Leaves `out` alone when the package is not installed.
    virtual bool GetOne(bool force, const std::string& user, const std::string& language,
                        PKG_INFO_ADDITIONAL mask, Json::Value& out, const std::string& name) = 0;
};

class QUORPKG_API InstalledListRepositoryImpl : public InstalledListRepository {
public:
    InstalledListRepositoryImpl(PackageSettingService& settings, PackageInstalledService& installed,
                                ServerListService& serverLists);
    ~InstalledListRepositoryImpl() override;

    bool GetAll(bool force, const std::string& user, const std::string& language, PKG_INFO_ADDITIONAL mask,
                Json::Value& out) override;
    bool GetOne(bool force, const std::string& user, const std::string& language, PKG_INFO_ADDITIONAL mask,
                Json::Value& out, const std::string& name) override;

    /// Always true. `force` is not used: the entries are built afresh.
    bool GetRange(bool force, const std::string& user, const std::string& language, PKG_INFO_ADDITIONAL mask,
                  Json::Value& out, std::set<std::string> names);
    void GetAutoUpdateConfigs(bool& all, std::set<std::string>& names);

private:
    PackageSettingService& settings_;
    PackageInstalledService& installed_;
    ServerListService& serverLists_;
    /// Part of the layout only.
    [[maybe_unused]] QUORPackageTool::PackageManager manager_;
};

/// App Depot's list: {"additional": the mask, "timestamp": seconds, "packages": {name: entry} or null}.
class QUORPKG_API InstalledListService {
public:
    virtual ~InstalledListService();

    /// Unless `force`, a list of the last 12 seconds that covers `mask` is served again.
    virtual bool GetAll(bool force, const std::string& user, const std::string& language,
                        PKG_INFO_ADDITIONAL mask, Json::Value& out) = 0;
    /// The list of one package, never cached.
    virtual bool GetOne(bool force, const std::string& user, const std::string& language,
                        PKG_INFO_ADDITIONAL mask, Json::Value& out, const std::string& name) = 0;
};

/// Keeps the last list of each language in a file.
class QUORPKG_API InstalledListServiceImpl : public InstalledListService {
public:
    explicit InstalledListServiceImpl(InstalledListRepository& repository);
    ~InstalledListServiceImpl() override;

    bool GetAll(bool force, const std::string& user, const std::string& language, PKG_INFO_ADDITIONAL mask,
                Json::Value& out) override;
    bool GetOne(bool force, const std::string& user, const std::string& language, PKG_INFO_ADDITIONAL mask,
                Json::Value& out, const std::string& name) override;

    static std::string GetListCachePath(const std::string& language);
    /// Deletes the cached list of a language, and gives 0 whether or not there was one.
    static int EvictListCache(const std::string& language);

private:
    InstalledListRepository& repository_;
};

} // namespace QUORPackageCore
