#include <quor/plugin.h>

#include "support.h"

#include <quor/error.h>
#include <quor/process_runner.h>

#include <filesystem>
#include <set>
#include <unistd.h>

namespace {

std::set<std::string> FindPlugins(const std::string& pluginClass)
{
    std::set<std::string> plugins;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/usr/local/plugin/" + pluginClass, error), end;
         !error && entry != end; entry.increment(error)) {
        std::error_code ignored;
        if (entry->is_regular_file(ignored) && access(entry->path().c_str(), X_OK) == 0) {
            plugins.insert(entry->path());
        }
    }
    return plugins;
}

} // namespace

int QLIBPluginSDKInit(const std::string& sdk, const std::string& pluginClass, QLIBPluginHandle& handle)
{
    if (sdk.empty() || pluginClass.empty()) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return -1;
    }
    handle = {pluginClass, {}};
    return 0;
}

int QLIBPluginSetArg(QLIBPluginHandle& handle, const std::string& name, const std::string& value)
{
    if (name.empty() || name.find('=') != std::string::npos) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return -1;
    }
    handle.arguments[name] = value;
    return 0;
}

int QLIBPluginAction(int action, const QLIBPluginHandle& handle)
{
    if (action != kPluginActionPre && action != kPluginActionPost) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return -1;
    }
    int result = 0;
    for (const std::string& plugin : FindPlugins(handle.pluginClass)) {
        QUORUtils::ProcessRunner runner(plugin, {plugin, action == kPluginActionPre ? "--pre" : "--post"});
        // A package's program, run as root: it gets nothing of the caller's environment.
        runner.dropInheritedEnv();
        runner.addEnv("PATH", platform::kSystemSearchPath);
        for (const auto& [name, value] : handle.arguments) {
            runner.addEnv(name, value);
        }
        if (runner.run() != 0) {
            QLIBC_SET_ERROR(CoreError::kUnknown);
            result = -1;
        }
    }
    return result;
}
