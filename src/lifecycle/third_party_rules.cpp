#include "lifecycle/third_party_rules.h"

#include "core/roots_entries.h"
#include "privilege/privilege_support.h"
#include "quorpkg/files.h"
#include "quorpkg/privilege.h"
#include "quorpkg/resource.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/account.h>
#include <quor/volume.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace QUORPackageCore {
namespace {

using namespace QUORPackageTool;
using util::HasMember;
using util::Member;

constexpr char kOwnIdentity[] = "package";

// A broken rule as the system log has it, and as the user is told it: the key, and what it must hold.
struct BrokenRule {
    const char* logged;
    std::string cause;
};

std::optional<BrokenRule> BrokenToolRule(const Json::Value& tool)
{
    const std::string rule = "tool rule " + util::AsString(Member(tool, "relpath")).value_or("") + ": ";
    if (HasMember(tool, "user") && Member(tool, "user") != kOwnIdentity) {
        return BrokenRule{"tool user should be package", rule + "user must be the package's, \"package\""};
    }
    if (HasMember(tool, "group") && Member(tool, "group") != kOwnIdentity) {
        return BrokenRule{"tool group should be package", rule + "group must be the package's, \"package\""};
    }
    if (HasMember(tool, "capabilities")) {
        return BrokenRule{"tool capabilities should not exist", rule + "capabilities are the maker's alone"};
    }
    return std::nullopt;
}

// Why the group may not be joined; nothing where it may.
std::optional<std::string> RefusedJoin(const Json::Value& group)
{
    // The account calls would cut a name at its first NUL.
    const auto name = util::AsString(group);
    if (!name || name->find('\0') != std::string::npos) {
        return "join-groupname must be a name, without a NUL byte";
    }
    if (name == "administrators") {
        return "join-groupname may not name the administrators' group";
    }
    if (name == "root") {
        return "join-groupname may not name root's group";
    }
    return std::nullopt;
}

std::optional<BrokenRule> FindBrokenRule(const Json::Value& privilege)
{
    if (Member(Member(privilege, "defaults"), "run-as") != kOwnIdentity) {
        return BrokenRule{"defaults should be provided and defaults.run-as should be package",
                          "defaults.run-as must be \"package\""};
    }
    if (auto refused = RefusedJoin(Member(privilege, "join-groupname"))) {
        return BrokenRule{"join-groupname should not contains admin group", std::move(*refused)};
    }
    if (HasMember(privilege, "privilege-migration")) {
        return BrokenRule{"non-quorvane package should not use privilege migration",
                          "privilege-migration is the maker's alone"};
    }
    if (HasMember(privilege, "ctrl-script") || HasMember(privilege, "executable")) {
        return BrokenRule{"ctrl-script and executable section should not exist",
                          "ctrl-script and executable are the maker's alone"};
    }
    for (const Json::Value& tool : util::IfArray(Member(privilege, "tool"))) {
        if (auto rule = BrokenToolRule(tool)) {
            return rule;
        }
    }
    return std::nullopt;
}

// systemd expands a specifier in a unit's User= and Group= before it looks the name up, so that "%u" there is
// root. No account's plain name holds one.
bool NamesAccountsPlainly(const std::string& package, const Json::Value& privilege)
{
    const std::string names[] = {Privilege::ResolveUserName(privilege, package),
                                 Privilege::ResolveGroupName(privilege, package),
                                 Privilege::ResolveJoinGroupName(privilege, {})};
    return std::ranges::none_of(names,
                                [](const std::string& name) { return name.find('%') != std::string::npos; });
}

// Null when there is none that can be read.
Json::Value PrivilegeOf(const PackagePaths& tree)
{
    return util::LoadJsonFile(tree.Privilege()).value_or(Json::Value());
}

// Whether the account was made for this package and has the group as its primary one.
bool IsPrimaryGroupOf(const std::string& user, const std::string& package, gid_t gid)
{
    QUORUser account;
    gid_t primary = 0;
    return QUORUserGet(user, account) == 0 && Privilege::AccountsPackage(account) == package &&
           QUORUserGetUGID(user, nullptr, &primary) == 0 && primary == gid;
}

bool IsNamedByAnotherPackage(const std::string& group, const std::string& package)
{
    return std::ranges::any_of(util::ListDirectory(kPackagesDir).value_or(std::vector<std::string>()),
                               [&](const std::string& name) {
                                   const Json::Value installed = PrivilegeOf(PackagePaths::Installed(name));
                                   return name != package && !installed.empty() &&
                                          Privilege::ResolveGroupName(installed, name) == group;
                               });
}

// A group that is still to be made, or the one made for this package's account. Any other is someone else's:
// the system's or a person's, such as those that read the password shadow or the disks, or another package's,
// also one whose package is gone, whose members read that package's data. No package grants its group to a
// stranger's.
bool IsOwnGroup(const std::string& group, const std::string& package, const Json::Value& privilege)
{
    gid_t gid = 0;
    if (QUORGroupGetGID(group, &gid) < 0) {
        return QLIBCErrGet() == CoreError::kNoSuchGroup && !IsNamedByAnotherPackage(group, package);
    }
    return !QUORGroupIsReserved(group, gid) && !IsNamedByAnotherPackage(group, package) &&
           IsPrimaryGroupOf(Privilege::ResolveUserName(privilege, package), package, gid);
}

bool JoinsOnlyOwnGroup(const std::string& package, const Json::Value& privilege)
{
    const std::string joined = Privilege::ResolveJoinGroupName(privilege, {});
    return IsOwnGroup(Privilege::ResolveGroupName(privilege, package), package, privilege) &&
           (joined.empty() || IsOwnGroup(joined, package, privilege));
}

// Also a package that is not installed yet, whose group would take the stranger in when it comes.
bool JoinsNoOtherPackage(const std::string& package, const Json::Value& privilege)
{
    std::set<std::string> joined;
    Privilege::ResolveJoinPackageGroupNames(privilege, joined);
    return std::ranges::all_of(joined, [&package](const std::string& name) { return name == package; });
}

// A removed package leaves its account and the data that it owns, also once the administrator has deleted the
// account: a stranger's package of that name takes them up only where a stranger's package had them last.
// While a package of the name is installed, its own rules judge.
bool TakesUpOnlyWhatAStrangerLeft(const std::string& package, const std::string& user)
{
    return util::IsPresent(PackagePaths::Installed(package).Dir()) ||
           Privilege::HadStrangersPackage(package, user);
}

// What a removed package of this name left that holds anything: the folder of its settings, which every
// install makes, once something is in it, and its data and home folders on each volume. The folder alone is
// no claim on the name.
std::vector<std::string> LeftData(const std::string& package)
{
    std::vector<std::string> left;
    const std::string settings = kPackageSettingsDir + ("/" + package);
    if (const auto names = util::ListDirectory(settings);
        util::IsPresent(settings) && (!names || !names->empty())) {
        left.push_back(settings);
    }
    for (const QUORMountVolInfo& volume : QUORMountVolAllEnum(kVolumeKindAll, kVolumeWithColdStorage)) {
        for (const char* folder : {"/@appdata/", "/@apphome/"}) {
            if (const std::string path = volume.path + folder + package; util::IsPresent(path)) {
                left.push_back(path);
            }
        }
    }
    return left;
}

// What the user is told of what a package of this name left in the way: the account made for it, if it
// stands, the folders, and what to do.
std::string LeftCause(const std::string& account, const std::vector<std::string>& left)
{
    std::vector<std::string> parts;
    if (!account.empty()) {
        parts.push_back("the account " + account);
    }
    if (!left.empty()) {
        parts.push_back("the folders " + util::Join(left, ", "));
    }
    return util::Join(parts, " and ") + " stay from a package of this name that was not installed as a "
                                        "non-quorvane one; the package may be "
                                        "installed once the administrator deletes them";
}

const char* BrokenAccountRule(const std::string& package, const QUORUser& account)
{
    if (!Privilege::IsPackageAccount(account) || QLIBGroupIsAdminGroupMem(account.name)) {
        return "user should be a package's and not in admin group";
    }
    // An account outlives its package, and so does the data that it owns: it is for that package alone.
    if (Privilege::AccountsPackage(account) != package) {
        return "user should be new or the one made for this package";
    }
    if (!TakesUpOnlyWhatAStrangerLeft(package, account.name)) {
        return "user should be new or left by a non-quorvane package of this name";
    }
    for (const std::string& name : util::ListDirectory(kPackagesDir).value_or(std::vector<std::string>())) {
        const Json::Value privilege = PrivilegeOf(PackagePaths::Installed(name));
        if (privilege.empty() || Privilege::ResolveUserName(privilege, name) != account.name) {
            continue;
        }
        if (name != package) {
            return "user should not be that of another package";
        }
        // The installed version's files are then its user's, and root runs some of them.
        if (FindBrokenRule(privilege) &&
            Privilege::GetDefaultIdentity(privilege) != QUOR::PkgUtils::RUN_AS_ROOT) {
            return "user should not be that of a version with more privileges";
        }
    }
    return nullptr;
}

} // namespace

bool KeepsPrivilegeRules(const std::string& package, const std::string& dir, std::string* cause)
{
    const std::string path = PackagePaths::At(dir).Privilege();
    const auto refuse = [&](const char* logged, const std::string& rule) {
        PKG_LOG(LOG_ERR, "Failed to pass privilege check, %s, pkg=[%s]", logged, package.c_str());
        if (cause) {
            *cause = "conf/privilege: " + rule;
        }
        return false;
    };
    if (!IsFileExists(path)) {
        PKG_LOG(LOG_ERR,
                "Failed to load privilege config, there should exist a privilege config at conf/privilege, "
                "pkg=[%s]",
                package.c_str());
        if (cause) {
            *cause =
                "conf/privilege: there is none; it holds at least {\"defaults\": {\"run-as\": \"package\"}}";
        }
        return false;
    }
    const auto privilege = util::LoadJsonFile(path);
    if (!privilege || !privilege->isObject()) {
        PKG_LOG(LOG_ERR, "Failed to load privilege config, it should be in json object format, pkg=[%s]",
                package.c_str());
        if (cause) {
            *cause = "conf/privilege: it holds no object, such as {\"defaults\": {\"run-as\": \"package\"}}";
        }
        return false;
    }
    if (const auto broken = FindBrokenRule(*privilege)) {
        return refuse(broken->logged, broken->cause);
    }
    if (!NamesAccountsPlainly(package, *privilege)) {
        return refuse("username, groupname and join-groupname should hold no specifier \"%\"",
                      "username, groupname and join-groupname may hold no \"%\"");
    }
    if (!JoinsOnlyOwnGroup(package, *privilege)) {
        return refuse("groupname and join-groupname should be the package's own group",
                      "groupname and join-groupname must name the package's own group: a new one, or the "
                      "primary group of the account made for it, and no group of the system's or of another "
                      "package's");
    }
    if (!JoinsNoOtherPackage(package, *privilege)) {
        return refuse("join-pkg-groupnames should name no other package",
                      "join-pkg-groupnames may name no other package");
    }
    return true;
}

bool MayUseAccount(const std::string& package, const std::string& dir, std::string& cause)
{
    const std::string user = Privilege::ResolveUserName(PrivilegeOf(PackagePaths::At(dir)), package);
    QUORUser account;
    if (QUORUserGet(user, account) < 0) {
        if (QLIBCErrGet() != CoreError::kNoSuchUser) {
            cause = "the account " + user + " cannot be looked up";
            return false;
        }
        if (TakesUpOnlyWhatAStrangerLeft(package, user)) {
            return true;
        }
        if (const std::vector<std::string> left = LeftData(package); !left.empty()) {
            cause = LeftCause({}, left);
            PKG_LOG(LOG_ERR,
                    "Failed to pass privilege check, the data left by a package of this name is not "
                    "a non-quorvane package's, pkg=[%s] cause=[%s]",
                    package.c_str(), cause.c_str());
            return false;
        }
        return true;
    }
    if (const char* rule = BrokenAccountRule(package, account)) {
        // The account made for this package stands in the way only as what it left; any other is not for it.
        cause = Privilege::AccountsPackage(account) == package && !TakesUpOnlyWhatAStrangerLeft(package, user)
                    ? LeftCause(user, LeftData(package))
                    : "the account " + user + " cannot be taken up, " + rule +
                          "; name a new user in conf/privilege";
        PKG_LOG(LOG_ERR, "Failed to pass privilege check, %s, pkg=[%s]", rule, package.c_str());
        return false;
    }
    return true;
}

std::string RequestsInternalWorker(const std::string& dir)
{
    const std::string path = PackagePaths::At(dir).Resource();
    if (!IsFileExists(path)) {
        return {};
    }
    const auto request = util::LoadJsonFile(path);
    if (!request) {
        PKG_LOG(LOG_ERR, "Failed to parse JSON file, filepath=[%s]", path.c_str());
        return {};
    }
    for (const auto* row = QUORPackageTool::Resource::g_BuiltinWorkers; row->id != nullptr; ++row) {
        if (row->internal != 0 && HasMember(*request, row->id)) {
            return row->id;
        }
    }
    return {};
}

} // namespace QUORPackageCore
