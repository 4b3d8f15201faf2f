#pragma once

#include <quor/exec.h>

#include <string>
#include <vector>

namespace QUORPackageTool {

// Shows a message of App Depot's on the administrators' desktops, and waits for the tool that does so. Its
// `options` go before the recipient, and the `values` for the message's placeholders after its key.
inline void NotifyAdministrators(const std::vector<std::string>& options, const std::string& messageKey,
                                 const std::vector<std::string>& values)
{
    std::vector<std::string> arguments = {"-c", "QUOR.QNK.PkgManApp.Instance"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"@administrators", messageKey});
    arguments.insert(arguments.end(), values.begin(), values.end());
    QLIBCExec("/usr/quor/bin/quorqvxnotify", std::move(arguments));
}

} // namespace QUORPackageTool
