#pragma once

#include "quorpkg/installed.h"
#include "quorpkg/package_manager.h"

namespace QUORPackageCore {

class PackageInfoService;

class PackageInstalledServiceImpl : public PackageInstalledService {
public:
    PackageInstalledServiceImpl(PackageInstalledRepository& repository, PackageInfoService& infoService);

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
    bool FindStartStopOrderByName(bool isStart, const std::string& name, bool force,
                                  const std::string& language, PKG_INFO_ADDITIONAL mask, PackageList& order);
    bool FindDependenciesByRelationshipNameLevel(const char* relationship, const std::string& name, int level,
                                                 const std::string& language, PKG_INFO_ADDITIONAL mask,
                                                 PackageMap& found);
    /// The record of a name found in a graph: only the name when the mask is 0.
    bool LoadRecord(const std::string& language, PKG_INFO_ADDITIONAL mask, const std::string& name,
                    QUORPackageTool::PackageInfo& info);
    /// Stores that record in `found`.
    bool AddRecord(const std::string& language, PKG_INFO_ADDITIONAL mask, const std::string& name,
                   PackageMap& found);

    PackageInstalledRepository& repository_;
    PackageInfoService& infoService_;
    QUORPackageTool::PackageManager manager_;
};

} // namespace QUORPackageCore
