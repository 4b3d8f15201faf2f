#pragma once

#include <string>

namespace QUORPackageTool::Service {

enum class UnitJob {
    kStart,
    kStop
};

/// Has systemd start or stop a unit of the package, and waits for it no longer than the unit's own limit for
/// that, and never past an hour: a process of the package may ask systemd for more time without end. A job
/// that runs longer is cancelled and what the unit runs is killed. False, with the core error set, when the
/// job failed or was ended so.
bool RunUnitJob(const std::string& unit, UnitJob job);

} // namespace QUORPackageTool::Service
