#include "lifecycle/third_party_rules.h"

#include "privilege/privilege_support.h"
#include "quorpkg/fhs.h"
#include "quorpkg/files.h"
#include "quorpkg/privilege.h"
#include "quorpkg/resource.h"
#include "tool/package_origin.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <quor/account.h>

#include <algorithm>
#include <set>

namespace QUORPackageCore {
namespace {

using namespace QUORPackageTool;
using util::HasMember;
using util::Member;

constexpr char kOwnIdentity[] = "package";

const char* BrokenToolRule(const Json::Value& tool)
{
    if (HasMember(tool, "user") && Member(tool, "user") != kOwnIdentity) {
        return "tool user should be package";
    }
    if (HasMember(tool, "group") && Member(tool, "group") != kOwnIdentity) {
        return "tool group should be package";
    }
    return HasMember(tool, "capabilities") ? "tool capabilities should not exist" : nullptr;
}

bool MayJoin(const Json::Value& group)
{
    // The account calls would cut a name at its first NUL.
    const auto name = util::AsString(group);
    return name && name->find('\0') == std::string::npos && name != "administrators" && name != "root";
}

const char* BrokenRule(const Json::Value& privilege)
{
    if (Member(Member(privilege, "defaults"), "run-as") != kOwnIdentity) {
        return "defaults should be provided and defaults.run-as should be package";
    }
    if (!MayJoin(Member(privilege, "join-groupname"))) {
        return "join-groupname should not contains admin group";
    }
    if (HasMember(privilege, "privilege-migration")) {
        return "non-quorvane package should not use privilege migration";
    }
    if (HasMember(privilege, "ctrl-script") || HasMember(privilege, "executable")) {
        return "ctrl-script and executable section should not exist";
    }
    for (const Json::Value& tool : util::IfArray(Member(privilege, "tool"))) {
        if (const char* rule = BrokenToolRule(tool)) {
            return rule;
        }
    }
    return nullptr;
}

// Null when there is none that can be read.
Json::Value PrivilegeOf(const PackagePaths& tree)
{
    return util::LoadJsonFile(tree.Privilege()).value_or(Json::Value());
}

// Whether the account was made for a package and has the group as its primary one.
bool IsPrimaryGroupOf(const std::string& user, gid_t gid)
{
    QUORUser account;
    gid_t primary = 0;
    return QUORUserGet(user, account) == 0 && Privilege::IsPackageAccount(account) &&
           QUORUserGetUGID(user, nullptr, &primary) == 0 && primary == gid;
}

// A group that is still to be made, or one that was made for the account of this package or of an installed
// stranger's one. Any other was made for the system's or a person's accounts, such as those that read the
// password shadow or the disks, or guards the data of the maker's packages, also one that a stranger made
// first and the maker's package took up, and its members' rights are not a stranger's to take.
bool IsPackageGroup(const std::string& group, const std::string& package, const Json::Value& privilege)
{
    gid_t gid = 0;
    if (QUORGroupGetGID(group, &gid) < 0) {
        return QLIBCErrGet() == CoreError::kNoSuchGroup;
    }
    if (QUORGroupIsReserved(group, gid)) {
        return false;
    }
    bool madeForStrangers = IsPrimaryGroupOf(Privilege::ResolveUserName(privilege, package), gid);
    for (const std::string& name : util::ListDirectory(kPackagesDir).value_or(std::vector<std::string>())) {
        const Json::Value installed = PrivilegeOf(PackagePaths::Installed(name));
        if (installed.empty() || Privilege::ResolveGroupName(installed, name) != group) {
            continue;
        }
        if (name != package && !IsStrangersPackage(name)) {
            return false;
        }
        madeForStrangers =
            madeForStrangers || IsPrimaryGroupOf(Privilege::ResolveUserName(installed, name), gid);
    }
    return madeForStrangers;
}

bool JoinsOnlyPackageGroups(const std::string& package, const Json::Value& privilege)
{
    const std::string joined = Privilege::ResolveJoinGroupName(privilege, {});
    return IsPackageGroup(Privilege::ResolveGroupName(privilege, package), package, privilege) &&
           (joined.empty() || IsPackageGroup(joined, package, privilege));
}

// The groups that "join-pkg-groupnames" names are joined now if their package is installed, and when it is
// installed later otherwise, which then admits no stranger into the maker's group.
bool JoinsOnlyStrangersPackages(const std::string& package, const Json::Value& privilege)
{
    std::set<std::string> joined;
    Privilege::ResolveJoinPackageGroupNames(privilege, joined);
    return std::ranges::none_of(joined, [&package](const std::string& name) {
        return name != package && util::IsPlainName(name) && QUORPackageFHS::IsInstalled(name) &&
               !IsStrangersPackage(name);
    });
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
    for (const std::string& name : util::ListDirectory(kPackagesDir).value_or(std::vector<std::string>())) {
        const Json::Value privilege = PrivilegeOf(PackagePaths::Installed(name));
        if (privilege.empty() || Privilege::ResolveUserName(privilege, name) != account.name) {
            continue;
        }
        if (name != package) {
            return "user should not be that of another package";
        }
        // The installed version's files are then its user's, and root runs some of them.
        if (BrokenRule(privilege) &&
            Privilege::GetDefaultIdentity(privilege) != QUOR::PkgUtils::RUN_AS_ROOT) {
            return "user should not be that of a version with more privileges";
        }
    }
    return nullptr;
}

} // namespace

bool KeepsPrivilegeRules(const std::string& package, const std::string& dir)
{
    const std::string path = PackagePaths::At(dir).Privilege();
    if (!IsFileExists(path)) {
        PKG_LOG(LOG_ERR,
                "Failed to load privilege config, there should exist a privilege config at conf/privilege, "
                "pkg=[%s]",
                package.c_str());
        return false;
    }
    const auto privilege = util::LoadJsonFile(path);
    if (!privilege || !privilege->isObject()) {
        PKG_LOG(LOG_ERR, "Failed to load privilege config, it should be in json object format, pkg=[%s]",
                package.c_str());
        return false;
    }
    const char* rule = BrokenRule(*privilege);
    if (!rule && !JoinsOnlyPackageGroups(package, *privilege)) {
        rule = "groupname and join-groupname should be package groups";
    }
    if (!rule && !JoinsOnlyStrangersPackages(package, *privilege)) {
        rule = "join-pkg-groupnames should name no quorvane package";
    }
    if (rule) {
        PKG_LOG(LOG_ERR, "Failed to pass privilege check, %s, pkg=[%s]", rule, package.c_str());
        return false;
    }
    return true;
}

bool MayUseAccount(const std::string& package, const std::string& dir)
{
    QUORUser account;
    if (QUORUserGet(Privilege::ResolveUserName(PrivilegeOf(PackagePaths::At(dir)), package), account) < 0) {
        return QLIBCErrGet() == CoreError::kNoSuchUser;
    }
    if (const char* rule = BrokenAccountRule(package, account)) {
        PKG_LOG(LOG_ERR, "Failed to pass privilege check, %s, pkg=[%s]", rule, package.c_str());
        return false;
    }
    return true;
}

bool RequestsInternalWorker(const std::string& dir)
{
    const std::string path = PackagePaths::At(dir).Resource();
    if (!IsFileExists(path)) {
        return false;
    }
    const auto request = util::LoadJsonFile(path);
    if (!request) {
        PKG_LOG(LOG_ERR, "Failed to parse JSON file, filepath=[%s]", path.c_str());
        return false;
    }
    for (const auto* row = QUORPackageTool::Resource::g_BuiltinWorkers; row->id != nullptr; ++row) {
        if (row->internal != 0 && HasMember(*request, row->id)) {
            return true;
        }
    }
    return false;
}

} // namespace QUORPackageCore
