#pragma once

#include "quorpkg/package_info.h"

#include <string>
#include <vector>

namespace QUORPackageTool {

/// The name under which a list entry is shown to people.
std::string DisplayNameOf(const Json::Value& entry);

/// Tells the administrators that a package has to be upgraded by hand.
void NotifyAutoUpdateNonSupport(const std::string& displayName);

/// Tells them which packages were repaired after an upgrade of the operating system.
void NotifyRepaired(std::vector<std::string> displayNames);

/// Collects the updates that a check leaves uninstalled, and announces them unless all were announced before.
class UpdateAnnouncement {
public:
    /// `infos`, when given, receives a record for each update.
    explicit UpdateAnnouncement(std::vector<PackageInfo>* infos);

    void AddUpgradeNotifyPackage(const Json::Value& entry);
    void Send(bool byMail, bool onDesktop) const;

private:
    void SendMail() const;
    void ShowOnDesktop() const;

    std::vector<PackageInfo>* infos_;
    Json::Value announcedVersions_;
    Json::Value versions_;
    bool hasNews_ = false;
    std::vector<std::string> all_;
    std::vector<std::string> hasUpdate_;
    /// The packages that may not run until they are upgraded.
    std::vector<std::string> requireUpdate_;
};

} // namespace QUORPackageTool
