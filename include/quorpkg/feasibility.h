#pragma once

#include "quorpkg/export.h"

#include <memory>
#include <string>
#include <vector>

namespace QUORPackageCore {

/// The check types of the feasibility checker. They may be combined.
inline constexpr unsigned int kFeasibilityCheckHard = 1;
inline constexpr unsigned int kFeasibilityCheckSoft = 2;

/// Asks the operating system whether it objects to an operation. Each question is true when the operation is
/// feasible for all the packages; otherwise the checker's reasons, if it gave any, are appended.
class QUORPKG_API PackageFeasibilityService {
public:
    virtual ~PackageFeasibilityService();

    virtual bool ArePackagesInstallable(const std::vector<std::string>& packages, unsigned int checkType,
                                        std::vector<std::string>& reasons) = 0;
    virtual bool ArePackagesUninstallable(const std::vector<std::string>& packages, unsigned int checkType,
                                          std::vector<std::string>& reasons) = 0;
    virtual bool ArePackagesStartable(const std::vector<std::string>& packages, unsigned int checkType,
                                      std::vector<std::string>& reasons) = 0;
    virtual bool ArePackagesStoppable(const std::vector<std::string>& packages, unsigned int checkType,
                                      std::vector<std::string>& reasons) = 0;
};

class QUORPKG_API PackageFeasibilityServiceImpl : public PackageFeasibilityService {
public:
    PackageFeasibilityServiceImpl();
    ~PackageFeasibilityServiceImpl() override;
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

namespace QUORPackageOperation {

class OperationContext;

enum class FeasibilityOperation : unsigned int {
    Install = 0,
    Uninstall = 1,
    Start = 2,
    Stop = 3
};

/// A successful context when the operation is feasible, else one with error 315 and the error data "reasons".
QUORPKG_API std::unique_ptr<OperationContext>
ArePackagesSoftFeasible(const std::vector<std::string>& packages, FeasibilityOperation operation);
QUORPKG_API std::unique_ptr<OperationContext>
ArePackagesHardFeasible(const std::vector<std::string>& packages, FeasibilityOperation operation);

} // namespace QUORPackageOperation
