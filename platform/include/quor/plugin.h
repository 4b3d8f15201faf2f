#pragma once

#include <map>
#include <string>

/// One call of the plug-ins of a class.
///
/// The stand-in runs the executables in /usr/local/plugin/<class>/ in name order, with the argument --pre or
/// --post and the call's arguments in their environment.
struct QLIBPluginHandle {
    std::string pluginClass;
    std::map<std::string, std::string> arguments;
};

constexpr int kPluginActionPre = 4;
constexpr int kPluginActionPost = 5;

/// Each of these is negative on failure.
int QLIBPluginSDKInit(const std::string& sdk, const std::string& pluginClass, QLIBPluginHandle& handle);
int QLIBPluginSetArg(QLIBPluginHandle& handle, const std::string& name, const std::string& value);
int QLIBPluginAction(int action, const QLIBPluginHandle& handle);
