#include "quorpkg/units.h"

#include "quorpkg/context.h"
#include "quorpkg/package_info.h"
#include "quorpkg/privilege.h"
#include "quorpkg/tool.h"
#include "runcontrol/operation_script.h"
#include "tool/package_paths.h"
#include "tool/pkgtool.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"

#include <quor/process_runner.h>

namespace QUORPackageTool::Service {

std::optional<int> RunControlScript(const PackageInfo& info, const std::string& action,
                                    PKG_INSTALLATION_TYPE type, const std::string& language,
                                    const std::string& user, QUORPackageOperation::OperationContext& context)
{
    if (!util::IsPlainName(info.package)) {
        return std::nullopt;
    }

    QUORUtils::ProcessRunner runner =
        util::Runner(PackagePaths::Installed(info.package).ControlScript(), {kControlScriptName, action});
    if (!Privilege::SetIdentity(runner, info.package, action, {})) {
        PKG_LOG_CORE(LOG_ERR, "Failed to set identity to %s for %s", kControlScriptName,
                     info.package.c_str());
        // A broken package must not stand in the way of its own removal, but it is never started as root.
        if (action == "start" || (type != kTypeUpgrade && type != kTypeUninstall)) {
            return std::nullopt;
        }
        PKG_LOG(LOG_WARNING,
                "Ignore set identify error since it is upgrade/repair or we cannot fix it forcely");
    }

    const std::string messagePath = ScriptMessagePath(info.package);
    PMSPrepareScriptEnv(info, runner, language.c_str(), &messagePath, type, nullptr, nullptr, nullptr,
                        user.c_str());
    // A start or stop runs in the package's unit, which ends it within the unit's hour.
    const bool inUnit = action == "start" || action == "stop";
    const int exitCode = inUnit ? PMSRunAndWriteScriptLog(info, type, runner, kRunPackageScript)
                                : QUORPackageCore::RunOperationScript(info, type, runner);
    QUORPackageOperation::AppendContextScript(context, action, exitCode, PMSReadPackageLog(messagePath));
    NoteScriptOutput(context, info.package, PackagePaths::Installed(info.package).ControlScript());
    return exitCode;
}

} // namespace QUORPackageTool::Service
