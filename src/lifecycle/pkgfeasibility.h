/*
 * Declares the service that puts the four feasibility questions to the system's checker; it keeps
 * no state between calls.
 */
#pragma once

#include "quorpkg/feasibility.h"

namespace QUORPackageCore {

/// Exported, because host programs build it where they build the locator's services.
class QUORPKG_API PackageFeasibilityServiceImpl : public PackageFeasibilityService {
public:
    // As in the three methods below, true means that the checker had no objection. False covers a
    // failed check too, and `reasons` is added to, never cleared.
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
