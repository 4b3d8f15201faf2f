#pragma once

#include "quorpkg/feasibility.h"

namespace QUORPackageCore {

class PackageFeasibilityServiceImpl : public PackageFeasibilityService {
public:
    bool ArePackagesInstallable(const std::vector<std::string>& packages, unsigned int checkType,
                                std::vector<std::string>& reasons) override;
    bool ArePackagesUninstallable(const std::vector<std::string>& packages, unsigned int checkType,
                                  std::vector<std::string>& reasons) override;
    bool ArePackagesStartable(const std::vector<std::string>& packages, unsigned int checkType,
                              std::vector<std::string>& reasons) override;
    bool ArePackagesStoppable(const std::vector<std::string>& packages, unsigned int checkType,
                              std::vector<std::string>& reasons) override;
};

} // namespace QUORPackageCore
