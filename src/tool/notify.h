#pragma once

#include <quor/exec.h>

#include <string>
#include <vector>

namespace QUORPackageTool {

// Shows a message of App Depot's on the desktop of a user, or of the administrators when none is named, and
// waits for the tool that does so. Its `options` go before the recipient, and the `values` for the message's
// placeholders after its key.
inline void NotifyUser(const std::string& user, const std::vector<std::string>& options,
                       const std::string& messageKey, const std::vector<std::string>& values)
{
    std::vector<std::string> arguments = {"-c", "QUOR.QNK.PkgManApp.Instance"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {user.empty() ? "@administrators" : user, messageKey});
    arguments.insert(arguments.end(), values.begin(), values.end());
    QLIBCExec("/usr/quor/bin/quorqvxnotify", std::move(arguments));
}

inline void NotifyAdministrators(const std::vector<std::string>& options, const std::string& messageKey,
                                 const std::vector<std::string>& values)
{
    NotifyUser("", options, messageKey, values);
}

} // namespace QUORPackageTool
