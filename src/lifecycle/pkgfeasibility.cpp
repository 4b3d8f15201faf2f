/*
 * Answers whether packages may be installed, uninstalled, started or stopped, by asking the
 * checker behind QUORFeasibilityCheck. The two free functions at the end pick a soft or a hard
 * check and go through the service that Modules hands out. Each method of that service adds its
 * operation number and ends in IsFeasible. Objections travel back through `reasons` and land in
 * the error data of the returned context, where no error means yes.
 */
#include "quorpkg/feasibility.h"

#include "quorpkg/context.h"
#include "quorpkg/errcode.h"
#include "quorpkg/modules.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/feasibility_check.h>

namespace QUORPackageCore {

namespace {

// The checker's numbers for the operations.
constexpr unsigned int kOperationInstall = 0x0e;
constexpr unsigned int kOperationUninstall = 0x0f;
constexpr unsigned int kOperationStart = 0x1f;
constexpr unsigned int kOperationStop = 0x10;

// The checker takes the packages as one comma-separated string: {"a", "b"} goes out as "a,b". Its
// verdict has three outcomes: zero is a yes, a positive number a no with objections, and a
// negative one a check that could not be made. The last is logged and leaves `reasons` as it was.
bool IsFeasible(unsigned int operationType, const std::vector<std::string>& packages, unsigned int checkType,
                std::vector<std::string>& reasons)
{
    std::vector<std::string> objections;
    const int verdict = QUORFeasibilityCheck(operationType, checkType, objections, util::Join(packages, ","));
    if (verdict < 0) {
        PKG_LOG(LOG_ERR, "Failed to do feasibility check, operation_type=[0x%02x] check_type=[0x%02x]",
                operationType, checkType);
    } else if (verdict > 0) {
        // Appended, so what the caller had collected before stays.
        reasons.insert(reasons.end(), objections.begin(), objections.end());
    }
    // A check that failed counts as a no, so a caller can get false without a single reason.
    return verdict == 0;
}

} // namespace

bool PackageFeasibilityServiceImpl::ArePackagesInstallable(const std::vector<std::string>& packages,
                                                           unsigned int checkType,
                                                           std::vector<std::string>& reasons)
{
    return IsFeasible(kOperationInstall, packages, checkType, reasons);
}

bool PackageFeasibilityServiceImpl::ArePackagesUninstallable(const std::vector<std::string>& packages,
                                                             unsigned int checkType,
                                                             std::vector<std::string>& reasons)
{
    return IsFeasible(kOperationUninstall, packages, checkType, reasons);
}

bool PackageFeasibilityServiceImpl::ArePackagesStartable(const std::vector<std::string>& packages,
                                                         unsigned int checkType,
                                                         std::vector<std::string>& reasons)
{
    return IsFeasible(kOperationStart, packages, checkType, reasons);
}

bool PackageFeasibilityServiceImpl::ArePackagesStoppable(const std::vector<std::string>& packages,
                                                         unsigned int checkType,
                                                         std::vector<std::string>& reasons)
{
    return IsFeasible(kOperationStop, packages, checkType, reasons);
}

} // namespace QUORPackageCore

namespace QUORPackageOperation {

namespace {

// Turns the operation into the service's method for it. A new enumerator needs a case here, and a
// method and a checker number above.
bool AskService(const std::vector<std::string>& packages, FeasibilityOperation operation,
                unsigned int checkType, std::vector<std::string>& reasons)
{
    auto& service = QUORPackageCore::Modules::getPackageFeasibilityService();
    switch (operation) {
    case FeasibilityOperation::Install:
        return service.ArePackagesInstallable(packages, checkType, reasons);
    case FeasibilityOperation::Uninstall:
        return service.ArePackagesUninstallable(packages, checkType, reasons);
    case FeasibilityOperation::Start:
        return service.ArePackagesStartable(packages, checkType, reasons);
    case FeasibilityOperation::Stop:
        return service.ArePackagesStoppable(packages, checkType, reasons);
    }
    // Reached only by a value that is none of the four enumerators, such as one cast from an
    // integer; it is refused without asking the checker.
    return false;
}

// The context is there for either answer, never null, so callers look at its error and not at the
// pointer.
std::unique_ptr<OperationContext> ReportFeasibility(const std::vector<std::string>& packages,
                                                    FeasibilityOperation operation, unsigned int checkType)
{
    auto context = std::make_unique<OperationContext>();
    std::vector<std::string> reasons;
    if (!AskService(packages, operation, checkType, reasons)) {
        context->SetError(QUORPackageTool::kErrNotFeasible, "Failed to pass feasibility check");
        // Set on each refusal, also when the list is empty because the checker itself failed.
        context->SetErrorData("reasons", util::ToJsonArray(reasons));
    }
    return context;
}

} // namespace

// Differs from the hard variant below in the check type alone; the error code and text are the
// same for both.
std::unique_ptr<OperationContext> ArePackagesSoftFeasible(const std::vector<std::string>& packages,
                                                          FeasibilityOperation operation)
{
    return ReportFeasibility(packages, operation, QUORPackageCore::kFeasibilityCheckSoft);
}

std::unique_ptr<OperationContext> ArePackagesHardFeasible(const std::vector<std::string>& packages,
                                                          FeasibilityOperation operation)
{
    return ReportFeasibility(packages, operation, QUORPackageCore::kFeasibilityCheckHard);
}

} // namespace QUORPackageOperation
