#include "runcontrol/operation_script.h"

#include "quorpkg/package_info.h"
#include "quorpkg/tool.h"
#include "runcontrol/unit_run.h"
#include "tool/package_paths.h"
#include "util/log.h"

#include <quor/process_runner.h>
#include <quor/systemd.h>

#include <limits>

namespace QUORPackageCore {

int RunOperationScript(const QUORPackageTool::PackageInfo& info, QUORPackageTool::PKG_INSTALLATION_TYPE type,
                       QUORUtils::ProcessRunner& runner)
{
    // Its output goes to the package's log, and none is held in memory.
    runner.setLimits(kOperationScriptTimeLimit, std::numeric_limits<std::size_t>::max());
    const int status =
        QUORPackageTool::PMSRunAndWriteScriptLog(info, type, runner, QUORPackageTool::kRunPackageScript);
    if (runner.wasCutOff()) {
        PKG_LOG(LOG_ERR, "Killed %s of %s, it ran for longer than an hour", runner.toString().c_str(),
                info.package.c_str());
        // What it started in a session of its own is out of its process group's reach, but not of the
        // slice's. A check before a stop runs beside the package's own processes, which only the stop may
        // end.
        const UnitState unit = QUORSystemdActiveStatusGet(QUORPackageTool::GetPackageUnitName(info.package));
        if (unit == kUnitInactive || unit == kUnitFailed) {
            KillPackageSlice(info.package);
        }
    }
    return status;
}

} // namespace QUORPackageCore
