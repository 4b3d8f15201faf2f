/*
 * Passes an uninstall to its service and tells whether a package is locked, both through the
 * services that Modules gives out.
 */
#include "quorpkg/operation.h"

#include "core/tracing.h"
#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "quorpkg/uninstall.h"
#include "util/log.h"
#include "util/path.h"

using QUORPackageCore::Modules;

namespace QUORPackageOperation {

std::unique_ptr<OperationContext> UninstallPackage(const std::string& name, Json::Value& extra,
                                                   const std::string& language, const std::string& userName)
{
    auto context = std::make_unique<OperationContext>();
    QUORPackageCore::BeginTrace();
    // The service's result only decides the log line; the caller learns of a failure from the
    // context.
    if (!Modules::getPackageUninstallService().UninstallPackage(
            userName, language, name, QUORPackageTool::kTypeUninstall, {.data = extra}, *context)) {
        PKG_LOG(LOG_ERR, "Failed to uninstall package, pkg=[%s]", name.c_str());
    }
    return context;
}

} // namespace QUORPackageOperation

namespace QUORPackageTemp {

bool IsPackageLocked(const std::string& name)
{
    // A name that is not plain counts as locked, and the lock service is not asked about it.
    return !util::IsPlainName(name) || Modules::getPackageLockService().IsLockedByName(name);
}

} // namespace QUORPackageTemp
