#include "quorpkg/plugin_hooks.h"

#include "util/log.h"

#include <quor/plugin.h>

namespace {

constexpr char kInstallClass[] = "package_install";
constexpr char kUninstallClass[] = "package_uninstall";
constexpr char kStartClass[] = "package_start";
constexpr char kStopClass[] = "package_stop";

bool RunPlugins(const char* pluginClass, int action, const std::string& name, const std::string& version)
{
    QLIBPluginHandle handle;
    if (QLIBPluginSDKInit("package", pluginClass, handle) < 0) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Fail to do plugin init");
        return false;
    }
    if (QLIBPluginSetArg(handle, "PKGNAME", name) < 0 ||
        QLIBPluginSetArg(handle, "PKGVERSION", version) < 0) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Fail to do plugin setenv");
        return false;
    }
    return QLIBPluginAction(action, handle) >= 0;
}

} // namespace

bool prePackageInstallPlugin(const std::string& name, const std::string& version)
{
    return RunPlugins(kInstallClass, kPluginActionPre, name, version);
}

bool postPackageInstallPlugin(const std::string& name, const std::string& version)
{
    return RunPlugins(kInstallClass, kPluginActionPost, name, version);
}

bool prePackageUninstallPlugin(const std::string& name, const std::string& version)
{
    return RunPlugins(kUninstallClass, kPluginActionPre, name, version);
}

bool postPackageUninstallPlugin(const std::string& name, const std::string& version)
{
    return RunPlugins(kUninstallClass, kPluginActionPost, name, version);
}

bool prePackageStartPlugin(const std::string& name, const std::string& version)
{
    return RunPlugins(kStartClass, kPluginActionPre, name, version);
}

bool postPackageStartPlugin(const std::string& name, const std::string& version)
{
    return RunPlugins(kStartClass, kPluginActionPost, name, version);
}

bool prePackageStopPlugin(const std::string& name, const std::string& version)
{
    return RunPlugins(kStopClass, kPluginActionPre, name, version);
}

bool postPackageStopPlugin(const std::string& name, const std::string& version)
{
    return RunPlugins(kStopClass, kPluginActionPost, name, version);
}
