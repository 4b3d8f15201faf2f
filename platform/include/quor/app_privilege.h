#pragma once

#include <optional>
#include <string>
#include <vector>

// Who may open which desktop application. The stand-in keeps one rule a line in /etc/quorappprivilege.db:
// the type, the id, the name, the application, "allow" or "deny" and the addresses, separated by tabs.

struct QLIBAppPrivRule {
    static constexpr int kUser = 0;
    static constexpr int kGroup = 1;
    static constexpr int kEveryone = 2;

    int type = kUser;
    int id = 0;
    std::string appName;
    std::vector<std::string> addresses;
    /// The user or group; empty for everyone.
    std::string name;
    bool allow = true;
};

/// Each of these is negative on failure. A rule replaces the one for the same subject and application.
int QLIBAppPrivRuleSetOne(const QLIBAppPrivRule& rule);
int QLIBAppPrivRuleListByApp(const std::string& appName, std::vector<QLIBAppPrivRule>& rules);
/// Removes the rule for the same subject and application while it is still the one given, with the same
/// verdict and addresses; one that was changed since, or is gone, stays as it is.
int QLIBAppPrivRuleDeleteOne(const QLIBAppPrivRule& rule);
int QLIBAppPrivUserAddOne(const std::string& user, const std::string& appName);
int QLIBAppPrivGroupAddOne(const std::string& group, const std::string& appName);
int QLIBAppPrivGroupDenyOne(const std::string& group, const std::string& appName);

/// The applications that a user may open from `address` ("ignore": from anywhere), or the one entry
/// "QUOR.ALLOW.ALL.APPLICATIONS" for the user admin. A denial beats a grant. Nothing on failure.
std::optional<std::vector<std::string>> QLIBAppPrivUserListGet(const std::string& user,
                                                               const std::string& address);
