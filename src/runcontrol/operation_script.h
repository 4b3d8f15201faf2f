#pragma once

#include "quorpkg/errcode.h"

#include <chrono>

namespace QUORUtils {
class ProcessRunner;
}

namespace QUORPackageTool {
struct PackageInfo;
}

namespace QUORPackageCore {

/// How long a package's script of an install, upgrade or removal, or its check before a stop, may run. The
/// operation holds the package's lock meanwhile, and so keeps every other one waiting; a start or stop in the
/// package's unit ends within the unit's hour the same way.
inline constexpr std::chrono::hours kOperationScriptTimeLimit{1};

/// Runs a package's script, prepared by PMSPrepareScriptEnv, as PMSRunAndWriteScriptLog does, for at most
/// that long. One that runs longer is killed with what it started in its process group, and, while the
/// package's unit does not run, with every process of the package's slice, in which all that it started were
/// born; it then gives ProcessRunner::kKilledBase + SIGKILL.
int RunOperationScript(const QUORPackageTool::PackageInfo& info, QUORPackageTool::PKG_INSTALLATION_TYPE type,
                       QUORUtils::ProcessRunner& runner);

} // namespace QUORPackageCore
