#include <quor/app_privilege.h>

#include "support.h"

#include <quor/account.h>
#include <quor/error.h>
#include <quor/file.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

using Rules = std::vector<QLIBAppPrivRule>;

constexpr char kDatabase[] = "/etc/quorappprivilege.db";
constexpr char kAnyAddress[] = "0.0.0.0";

QLIBAppPrivRule ParseRule(const std::string& line)
{
    std::istringstream fields(line);
    const auto next = [&fields] {
        std::string field;
        std::getline(fields, field, '\t');
        return field;
    };
    QLIBAppPrivRule rule;
    rule.type = static_cast<int>(std::strtol(next().c_str(), nullptr, 10));
    rule.id = static_cast<int>(std::strtol(next().c_str(), nullptr, 10));
    rule.name = next();
    rule.appName = next();
    rule.allow = next() == "allow";
    for (std::string address = next(); !address.empty(); address = next()) {
        rule.addresses.push_back(address);
    }
    return rule;
}

std::string FormatRule(const QLIBAppPrivRule& rule)
{
    std::string line = std::to_string(rule.type) + '\t' + std::to_string(rule.id) + '\t' + rule.name + '\t' +
                       rule.appName + (rule.allow ? "\tallow" : "\tdeny");
    for (const std::string& address : rule.addresses) {
        line += '\t' + address;
    }
    return line + '\n';
}

std::optional<Rules> LoadRules()
{
    const auto text = QLIBCFileExist(kDatabase) ? platform::ReadText(kDatabase) : std::string();
    if (!text) {
        return std::nullopt;
    }
    Rules rules;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        rules.push_back(ParseRule(line));
    }
    return rules;
}

bool FitsOneField(const std::string& text)
{
    return text.find_first_of("\t\n") == std::string::npos;
}

int SetRule(int type, const std::string& name, const std::string& appName, bool allow)
{
    return QLIBAppPrivRuleSetOne({type, 0, appName, {kAnyAddress}, name, allow});
}

bool IsInGroup(const std::string& user, gid_t primaryGroup, const std::string& name)
{
    QUORGroup group;
    return QUORGroupGet(name, group) == 0 &&
           (group.gid == primaryGroup || std::ranges::count(group.members, user) > 0);
}

} // namespace

int QLIBAppPrivRuleSetOne(const QLIBAppPrivRule& rule)
{
    if (!FitsOneField(rule.name + rule.appName) || !std::ranges::all_of(rule.addresses, FitsOneField)) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return -1;
    }
    const platform::Descriptor lock = platform::WaitForLock("app_privilege");
    const auto rules = LoadRules();
    if (lock < 0 || !rules) {
        return -1;
    }
    std::string text;
    for (const QLIBAppPrivRule& other : *rules) {
        if (other.type != rule.type || other.name != rule.name || other.appName != rule.appName) {
            text += FormatRule(other);
        }
    }
    return platform::ReplaceText(kDatabase, text + FormatRule(rule)) ? 0 : -1;
}

int QLIBAppPrivRuleDeleteOne(const QLIBAppPrivRule& rule)
{
    const platform::Descriptor lock = platform::WaitForLock("app_privilege");
    const auto rules = LoadRules();
    if (lock < 0 || !rules) {
        return -1;
    }
    const std::string given = FormatRule(rule);
    std::string text;
    bool found = false;
    for (const QLIBAppPrivRule& other : *rules) {
        const std::string line = FormatRule(other);
        found = found || line == given;
        text += line == given ? "" : line;
    }
    return !found || platform::ReplaceText(kDatabase, text) ? 0 : -1;
}

int QLIBAppPrivRuleListByApp(const std::string& appName, Rules& rules)
{
    const auto all = LoadRules();
    if (!all) {
        return -1;
    }
    std::ranges::copy_if(*all, std::back_inserter(rules),
                         [&](const QLIBAppPrivRule& rule) { return rule.appName == appName; });
    return 0;
}

int QLIBAppPrivUserAddOne(const std::string& user, const std::string& appName)
{
    return SetRule(QLIBAppPrivRule::kUser, user, appName, true);
}

int QLIBAppPrivGroupAddOne(const std::string& group, const std::string& appName)
{
    return SetRule(QLIBAppPrivRule::kGroup, group, appName, true);
}

int QLIBAppPrivGroupDenyOne(const std::string& group, const std::string& appName)
{
    return SetRule(QLIBAppPrivRule::kGroup, group, appName, false);
}

std::optional<std::vector<std::string>> QLIBAppPrivUserListGet(const std::string& user,
                                                               const std::string& address)
{
    if (user == "admin") {
        return std::vector<std::string>{"QUOR.ALLOW.ALL.APPLICATIONS"};
    }
    gid_t primaryGroup = 0;
    const auto rules = LoadRules();
    if (!rules || QUORUserGetUGID(user, nullptr, &primaryGroup) < 0) {
        return std::nullopt;
    }

    std::map<std::string, bool> verdicts;
    for (const QLIBAppPrivRule& rule : *rules) {
        const bool forUser =
            rule.type == QLIBAppPrivRule::kEveryone ||
            (rule.type == QLIBAppPrivRule::kUser && rule.name == user) ||
            (rule.type == QLIBAppPrivRule::kGroup && IsInGroup(user, primaryGroup, rule.name));
        const bool forAddress = address == "ignore" || std::ranges::count(rule.addresses, kAnyAddress) > 0 ||
                                std::ranges::count(rule.addresses, address) > 0;
        if (forUser && forAddress) {
            verdicts.try_emplace(rule.appName, true).first->second &= rule.allow;
        }
    }

    std::vector<std::string> allowed;
    for (const auto& [app, verdict] : verdicts) {
        if (verdict) {
            allowed.push_back(app);
        }
    }
    return allowed;
}
