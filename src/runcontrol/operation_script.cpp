#include "runcontrol/operation_script.h"

#include "quorpkg/package_info.h"
#include "quorpkg/tool.h"
#include "runcontrol/unit_run.h"
#include "tool/package_paths.h"
#include "util/log.h"

#include <quor/process_runner.h>
#include <quor/systemd.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace QUORPackageCore {
namespace {

using Milliseconds = std::chrono::milliseconds;

// Only shorter: a script may inherit the variable, but what a package brings never reaches the host's
// environment.
Milliseconds TimeLimit()
{
    constexpr Milliseconds kLongest = kOperationScriptTimeLimit;
    const char* value = std::getenv("QUORPKG_SCRIPT_TIME_LIMIT_MS");
    const std::string_view text = value == nullptr ? "" : value;
    long long count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    const bool shorter = !text.empty() && error == std::errc() && end == text.data() + text.size() &&
                         count > 0 && count < kLongest.count();
    return shorter ? Milliseconds(count) : kLongest;
}

} // namespace

int RunOperationScript(const QUORPackageTool::PackageInfo& info, QUORPackageTool::PKG_INSTALLATION_TYPE type,
                       QUORUtils::ProcessRunner& runner)
{
    const Milliseconds limit = TimeLimit();
    // Its output goes to the package's log, and none is held in memory.
    runner.setLimits(limit, std::numeric_limits<std::size_t>::max());
    const int status =
        QUORPackageTool::PMSRunAndWriteScriptLog(info, type, runner, QUORPackageTool::kRunPackageScript);
    if (runner.wasCutOff()) {
        PKG_LOG(LOG_ERR, "Killed %s of %s, it ran for longer than %lld ms", runner.toString().c_str(),
                info.package.c_str(), static_cast<long long>(limit.count()));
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
