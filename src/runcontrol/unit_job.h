#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace QUORPackageTool::Service {

enum class UnitJob {
    kStart,
    kStop
};

using JobDeadline = std::chrono::steady_clock::time_point;

/// An hour from now: the most that a whole start or stop of a package waits for systemd, however many units
/// it takes. A process of the package may ask systemd for more time without end.
JobDeadline NextJobDeadline();

/// Has systemd start or stop all these units of a package at once, and waits for them together: for each no
/// longer than the unit's own limit for that, and for none past `deadline`. A job that runs longer is
/// cancelled and what its unit runs is killed. False, with the core error set, when a job failed or was
/// ended so.
bool RunUnitJobs(const std::vector<std::string>& units, UnitJob job, JobDeadline deadline);

/// The same for one unit, within an hour.
bool RunUnitJob(const std::string& unit, UnitJob job);

} // namespace QUORPackageTool::Service
