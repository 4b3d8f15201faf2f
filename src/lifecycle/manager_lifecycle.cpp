/*
 * Turns the package manager's install and uninstall calls into requests to the install and
 * uninstall services. The overloads narrow down to one full install and one full uninstall, which
 * fill in a parameter struct and run the service with an operation context of their own. When the
 * service fails, the context's error is adopted by the manager, and installQBX then reads
 * getResult() for its log line. Batch removal repeats the single uninstall in dependency order.
 */
#include "quorpkg/package_manager.h"

#include "quorpkg/context.h"
#include "quorpkg/install.h"
#include "quorpkg/intents.h"
#include "quorpkg/modules.h"
#include "quorpkg/uninstall.h"
#include "tool/language.h"
#include "util/log.h"
#include "util/text.h"

#include <algorithm>

namespace QUORPackageTool {

using namespace QUORPackageCore;
using QUORPackageOperation::OperationContext;

bool PackageManager::install(const char* user, const std::string& archive, const std::string& volume,
                             const INST_RUN_OPTION& runOption, const Json::Value* installData,
                             const char* language, bool allowBreakOrReplace, bool signatureRequired)
{
    // The caller's permission is inverted here: allowBreakOrReplace=true gives
    // refuseIfOthersAffected=false. A null installData becomes a null JSON value.
    const PackageInstallParam param{
        .preferredVolume = volume,
        .installData = installData ? *installData : Json::Value(),
        .reloadServiceManager = true,
        .startAfterInstall = runOption == kRunAfterInstall,
        .refuseIfOthersAffected = !allowBreakOrReplace,
        .signatureRequired = signatureRequired,
        .notifyOnFailure = false,
    };
    OperationContext context;
    const bool installed = Modules::getPackageInstallService().Install(
        util::OrEmpty(user), LanguageOrDefault(language), archive, param, context);
    // The context ends with this call, so its error has to be adopted before returning.
    if (!installed) {
        adoptError(context);
    }
    return installed;
}

bool PackageManager::install(const char* user, const std::string& archive, const std::string& volume,
                             const INST_RUN_OPTION& runOption, const Json::Value* installData,
                             const char* language, bool allowBreakOrReplace)
{
    // Callers that do not choose get a required signature.
    return install(user, archive, volume, runOption, installData, language, allowBreakOrReplace, true);
}

bool PackageManager::installQBX(const char* user, std::string archive, const std::string& volume)
{
    // The final true lets the install go on even if other packages are affected; the
    // seven-argument overload also requires a signature.
    const bool installed = install(user, archive, volume, kDoNotRunAfterInstall, nullptr, nullptr, true);
    if (!installed) {
        PKG_LOG(LOG_ERR, "Failed to install package: %s, [%d]", archive.c_str(), getResult());
    }
    return installed;
}

bool PackageManager::uninstall(const std::string& name, const Json::Value* extraData, const char* language,
                               PKG_INSTALLATION_TYPE type, bool skipDependers, const char* user)
{
    // As a step of an operation under way, the uninstall's events go on showing that operation.
    OperationContext context;
    // IsProcessing looks at the intent only after GetByName has filled it. Without an operation
    // under way the context starts with neither field.
    if (Intent intent; Modules::getIntentService().GetByName(name, intent) && IsProcessing(intent)) {
        context.SetData("action", intent.GetData("action"));
        context.SetData("status", intent.GetData("status"));
    }

    const PackageUninstallParam param{extraData ? *extraData : Json::Value(), skipDependers};
    const bool uninstalled = Modules::getPackageUninstallService().UninstallPackage(
        util::OrEmpty(user), LanguageOrDefault(language), name, type, param, context);
    if (!uninstalled) {
        adoptError(context);
    }
    return uninstalled;
}

bool PackageManager::uninstall(const PackageInfo& info, const Json::Value* extraData, const char* language,
                               PKG_INSTALLATION_TYPE type, const char* user)
{
    // Dependers are not skipped on this path.
    return uninstall(info.package, extraData, language, type, false, user);
}

bool PackageManager::uninstallPKGs(const std::vector<std::string>& names, bool /*unused*/)
{
    // Nothing to remove counts as success, and no order is computed.
    if (names.empty()) {
        return true;
    }
    std::vector<std::string> order;
    if (!getDependencyOrder(order)) {
        // Without a dependency order the packages are taken as enumerated, so the removal still
        // runs.
        order = enumPackages(nullptr, InfoMask::kAll);
    }

    bool all = true;
    // Walking the order instead of the names keeps its sequence whatever the caller's, and a name
    // given twice does not cause a second uninstall.
    for (const std::string& name : order) {
        if (std::ranges::count(names, name) > 0) {
            // A failure is remembered in the result but does not stop the remaining uninstalls.
            all &= uninstall(name, nullptr, nullptr, kTypeUninstall, false, nullptr);
        }
    }
    return all;
}

} // namespace QUORPackageTool
