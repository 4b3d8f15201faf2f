#pragma once

#include "quorpkg/units.h"
#include "runcontrol/unit_job.h"
#include "tool/package_paths.h"
#include "util/text.h"

#include <algorithm>
#include <string>

namespace QUORPackageTool::Service {

inline std::string LocalUnitPath(const std::string& unit)
{
    return kLocalUnitDir + ("/" + unit);
}

using QUORPackageTool::IsSliceReserved;
using QUORPackageTool::PackageSliceName;

/// systemd takes a unit name of only these characters, and would unescape a backslash or expand a "%" in the
/// SELF= of the unit, which would then act on another package.
inline bool IsUnitSafeName(const std::string& package)
{
    // Plain ASCII, whatever the host's locale takes for a letter.
    return std::ranges::all_of(package, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.';
    });
}

/// The operating system's units that every generated unit names.
inline constexpr char kRootTarget[] = "pkg-root.target";
inline constexpr char kVolumeTarget[] = "pkg-volume.target";
inline constexpr char kFailureUnitPrefix[] = "pkg-failure@";

/// Checks again each unit that the package brings and holds, as it lies linked, as its install did. One that
/// would now have root run or follow what the package's account can change is stopped, disabled and
/// unlinked, and fails the check (logged, with the core error set).
bool CheckOwnUnits(const std::string& package);

/// Stops and disables the units that the package brings and holds, timers first, so that nothing of them runs
/// on or starts at boot; all are at rest or killed by `deadline`. Logs a failure.
void StopOwnUnits(const std::string& package, JobDeadline deadline = NextJobDeadline());

/// Starts the timers that the package brings and holds, which a unit file alone never starts; StopOwnUnits
/// stops them with the package. Logs a failure.
bool StartOwnTimers(const std::string& package, JobDeadline deadline = NextJobDeadline());

/// InstallUnits, then GenServiceUnit, for an install or a restore, with one question to systemd for the names
/// of all of the package's units.
bool InstallAndGenerateUnits(const std::string& package, const std::vector<std::string>& units, bool restore);

/// Removes the units that the package brings and holds and those made for it, as UnlinkAllUnits does, and
/// says whether all are gone. Logs a failure and sets the core error.
bool RemovePackageUnits(const std::string& package);

} // namespace QUORPackageTool::Service
