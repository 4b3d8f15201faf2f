#pragma once

#include "runcontrol/pkgstartstop.h"
#include "runcontrol/unit_job.h"

namespace QUORPackageCore {

/// Ends every process of the package: its unit's, and what its scripts left. The packages whose processes
/// outlive their stop keep them. What of a stranger's units still runs at `deadline` is killed. Logs a
/// failure.
bool KillPackageSlice(const std::string& package, QUORPackageTool::Service::JobDeadline deadline =
                                                      QUORPackageTool::Service::NextJobDeadline());
/// The same, which on failure says in `cause` which slice is left and why.
bool KillPackageSlice(
    const std::string& package, std::string& cause,
    QUORPackageTool::Service::JobDeadline deadline = QUORPackageTool::Service::NextJobDeadline());

/// Stops the package's slice, unless another package shares it, and has systemd forget the units whose files
/// are gone: once a removal has taken them, and in one reload for them all. Logs a failure.
bool ForgetPackageUnits(const std::string& package);

/// Removes the mark that starts the package with the system where its unit does not run: the unit removes it
/// only where its stop command succeeds. The caller holds the package's lock. Logs a failure.
void ForgetRunMarkOfEndedUnit(const std::string& package);

/// Has systemd start or stop the package's unit, and waits, within the request's deadline for a stop with all
/// that follows it. The context travels to the process that the unit
/// runs and comes back with what that recorded. After a stop no process of the package is left.
/// The caller holds the package's lock.
bool RunPackageUnit(const StartStopRequest& request, QUORPackageOperation::OperationContext& context);

} // namespace QUORPackageCore
