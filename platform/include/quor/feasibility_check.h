#pragma once

#include <string>
#include <vector>

/// Holds what stands in the way of operations, one objection a line:
///
///     OPERATION CHECK_TYPES PACKAGE REASON...
///     0x10 1 mail-server A backup of the mailboxes is running
///
/// CHECK_TYPES is a mask of 1 (hard) and 2 (soft), and the package "*" stands for all.
inline constexpr const char* kFeasibilityObjectionsPath = "/run/quor/feasibility";

/// Holds the check types for which packages may register checks, each as type="configuration folder".
inline constexpr const char* kFeasibilityTypesPath = "/usr/quor/etc/feasibility_types.conf";

/// 0 and the folder of the type's configurations when the check type is known; negative otherwise.
int QUORFeasibilityCheckTypeValidate(const std::string& checkType, std::string& configDir);

/// Asks whether an operation may be done to the comma-separated packages: 0 when it may, positive when it may
/// not, with the reasons appended, and negative when the check itself failed.
int QUORFeasibilityCheck(unsigned int operationType, unsigned int checkType,
                         std::vector<std::string>& reasons, const std::string& packages);
