/*
 * Reads a package's privilege settings, resolves the identity and names it runs under, and changes
 * group membership. A name or folder becomes a tree in LocateTree, and GetPrivilegeFrom then asks
 * FindRegistryWriter whether an account may write the registry there. If so, GetPrivilegeOfWriter
 * leaves the file unread and builds settings confined to that account. Empty settings are no
 * failure: they mean that the package has none. Many failures are told apart only by the last
 * error, so read it before calling anything else.
 */
#include "quorpkg/privilege.h"

#include "privilege/privilege_support.h"
#include "quorpkg/info_service.h"
#include "quorpkg/modules.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <quor/account.h>
#include <quor/file.h>

#include <algorithm>

namespace QUORPackageTool {

// A given folder wins, and pkg is then not checked at all. Without one, the name has to be plain
// before it becomes part of a path.
std::optional<PackagePaths> LocateTree(const std::string& pkg, const std::string& dir)
{
    if (!dir.empty()) {
        return PackagePaths::At(dir);
    }
    if (!util::IsPlainName(pkg)) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return std::nullopt;
    }
    return PackagePaths::Installed(pkg);
}

} // namespace QUORPackageTool

namespace QUORPackageTool::Privilege {

using namespace QUOR::PkgUtils;

namespace {

// A name that is present but empty gives the fallback as well.
std::string NameOr(const Json::Value& privilege, const char* key, const std::string& fallback)
{
    const std::string name = util::StringMember(privilege, key);
    return name.empty() ? fallback : name;
}

} // namespace

bool IsPackageAccount(const QUORUser& account)
{
    return util::IsWithin(kPackagesDir, account.home);
}

std::optional<std::string> AccountsPackage(const QUORUser& account)
{
    const std::string folder = util::DirName(account.home);
    const std::string name = util::BaseName(folder);
    // The parent folder's name is only a candidate. The home has to equal the one built from that
    // name, so a home elsewhere with a like ending is no match.
    if (!util::IsPlainName(name) || PackagePaths::Installed(name).Home() != account.home) {
        return std::nullopt;
    }
    return name;
}

// True with an empty writer means that there is no account to confine to, true with a writer names
// that account, and false means that the writer is unknown, has no account or is not a package's.
bool FindRegistryWriter(const std::string& dir, std::optional<QUORUser>& writer)
{
    const std::optional<uid_t> uid = RegistryWriter(dir);
    // Cleared before the first return, so a value from an earlier call cannot pass for this
    // folder's writer.
    writer.reset();
    if (!uid) {
        return true;
    }
    QUORUser account;
    if (*uid == kUnknownWriter || QUORUserGetByUID(*uid, account) != 0 || !IsPackageAccount(account)) {
        PKG_LOG(LOG_ERR, "Failed to trust the registry, dir=[%s]", dir.c_str());
        return CORE_FAIL(CoreError::kAttributeFailed);
    }
    writer = std::move(account);
    return true;
}

// path is changed only on success.
bool GetConfPathFrom(const std::string& dir, std::string& path)
{
    const std::string candidate = PackagePaths::At(dir).Privilege();
    if (!QLIBCFileExist(candidate)) {
        return CORE_FAIL(CoreError::kNotApplicable);
    }
    path = candidate;
    return true;
}

bool GetConfPath(const std::string& pkg, std::string& path)
{
    return util::IsPlainName(pkg) ? GetConfPathFrom(PackagePaths::Installed(pkg).Dir(), path)
                                  : CORE_FAIL(CoreError::kNotApplicable);
}

bool GetPrivilegeFrom(const std::string& pkg, const std::string& dir, Json::Value& privilege)
{
    const auto tree = LocateTree(pkg, dir);
    if (!tree) {
        return false;
    }
    std::optional<QUORUser> writer;
    // The settings are not read unless the question of the writer is settled.
    return FindRegistryWriter(tree->Dir(), writer) && GetPrivilegeOfWriter(*tree, writer, privilege);
}

bool GetPrivilegeOfWriter(const PackagePaths& tree, const std::optional<QUORUser>& writer,
                          Json::Value& privilege)
{
    if (writer) {
        // What an account could have written speaks for that account alone.
        PKG_LOG(LOG_WARNING, "Confine to %s, who may write the registry, dir=[%s]", writer->name.c_str(),
                tree.Dir().c_str());
        // Starts from a fresh object, so nothing that the caller's JSON held before survives.
        privilege = Json::objectValue;
        privilege["defaults"]["run-as"] = "package";
        privilege["username"] = writer->name;
        return true;
    }
    return QUORPackageCore::Modules::getPackageInfoService().LoadPrivilegeByPath(tree.Dir(), privilege) ||
           CORE_FAIL(CoreError::kReadFailed);
}

bool GetPrivilege(const std::string& pkg, Json::Value& privilege)
{
    return GetPrivilegeFrom(pkg, {}, privilege);
}

// The match is exact, case included. Any other word gives RUN_AS_NONE and sets the error, which
// GetFhsUGID treats as a failure.
RUN_AS_IDENTITY TranslateIdentity(const std::string& name)
{
    if (name == "root") {
        return RUN_AS_ROOT;
    }
    if (name == "system") {
        return RUN_AS_SYSTEM;
    }
    if (name == "package") {
        return RUN_AS_PACKAGE;
    }
    QLIBC_SET_ERROR(CoreError::kBadArgument);
    return RUN_AS_NONE;
}

RUN_AS_IDENTITY GetDefaultIdentity(const Json::Value& privilege)
{
    // A missing run-as means "package", while an unknown word in it does not fall back and gives
    // RUN_AS_NONE.
    return TranslateIdentity(util::StringMember(util::Member(privilege, "defaults"), "run-as", "package"));
}

std::string ResolveUserName(const Json::Value& privilege, const std::string& fallback)
{
    return NameOr(privilege, "username", fallback);
}

std::string ResolveGroupName(const Json::Value& privilege, const std::string& fallback)
{
    return NameOr(privilege, "groupname", fallback);
}

std::string ResolveJoinGroupName(const Json::Value& privilege, const std::string& fallback)
{
    return NameOr(privilege, "join-groupname", fallback);
}

// False does not mean that names is unchanged: the good entries are added even beside bad ones.
// [{"packagename": "a"}, {}] adds "a" and returns false. What names held before stays.
bool ResolveJoinPackageGroupNames(const Json::Value& privilege, std::set<std::string>& names)
{
    constexpr char kKey[] = "join-pkg-groupnames";
    const Json::Value& entries = util::Member(privilege, kKey);
    // A missing key is well formed and adds nothing; a key that holds something other than an
    // array is not.
    bool wellFormed = entries.isArray() || !util::HasMember(privilege, kKey);
    for (const Json::Value& entry : util::IfArray(entries)) {
        if (const Json::Value& name = util::Member(entry, "packagename"); name.isString()) {
            names.insert(name.asString());
        } else {
            wellFormed = false;
        }
    }
    return wellFormed;
}

std::string GetUserName(const std::string& pkg, const std::string& dir)
{
    // pkg is needed even when dir is given, because it is the user name when the settings give
    // none.
    const auto tree = pkg.empty() ? std::nullopt : LocateTree(pkg, dir);
    if (!tree) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return {};
    }
    Json::Value privilege;
    if (!GetPrivilegeFrom(pkg, dir, privilege)) {
        PKG_LOG(LOG_ERR, "Failed to read %s (%m)", tree->Privilege().c_str());
        return {};
    }
    if (privilege.empty()) {
        // Tells callers such as GetUserIds that the empty name stands for missing settings, not
        // for a failed read.
        QLIBC_SET_ERROR(CoreError::kNotApplicable);
        return {};
    }
    return ResolveUserName(privilege, pkg);
}

bool AddUserToGroup(const std::string& user, const std::string& group)
{
    QUORGroup record;
    if (QUORGroupGet(group, record) < 0) {
        PKG_LOG_CORE(LOG_ERR, "QUORGroupGet [%s] failed", group.c_str());
        return false;
    }
    // A user who is already listed is a success without a write, so the call can be repeated.
    if (std::ranges::find(record.members, user) != record.members.end()) {
        return true;
    }
    record.members.push_back(user);
    if (QUORLocalAccountGroupSet(group, record) < 0) {
        PKG_LOG_CORE(LOG_ERR, "Failed to set '%s'", group.c_str());
        return false;
    }
    return true;
}

// Null means that the group could not be read. Testing the optional itself therefore does not tell
// whether the user is a member.
std::optional<bool> IsListedMember(const std::string& user, const std::string& group)
{
    QUORGroup record;
    if (QUORGroupGet(group, record) < 0) {
        return std::nullopt;
    }
    return std::ranges::find(record.members, user) != record.members.end();
}

bool RemoveUserFromGroup(const std::string& user, const std::string& group)
{
    QUORGroup record;
    if (QUORGroupGet(group, record) < 0) {
        PKG_LOG_CORE(LOG_ERR, "QUORGroupGet [%s] failed", group.c_str());
        return false;
    }
    // Takes out duplicates of the name too. With none found there is nothing to write, and that is
    // a success.
    if (std::erase(record.members, user) == 0) {
        return true;
    }
    if (QUORLocalAccountGroupSet(group, record) < 0) {
        PKG_LOG_CORE(LOG_ERR, "Failed to set '%s'", group.c_str());
        return false;
    }
    return true;
}

// A missing key, or one that holds no array, visits nothing and returns true. Entries that are not
// objects are passed over.
bool TraversePrivilege(const Json::Value& privilege, const std::string& key, IWalker& walker)
{
    if (key.empty()) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    for (const Json::Value& entry : util::IfArray(util::Member(privilege, key))) {
        if (!entry.isObject()) {
            continue;
        }
        if (const int result = walker.walk(entry); result != IWalker::kContinue) {
            // kStop ends the walk early as a success; any other result except kContinue ends it as
            // a failure.
            return result == IWalker::kStop;
        }
    }
    return true;
}

// Without an origin the package is treated as the maker's.
bool ReviseFileAttr(const std::string& pkg, const std::string& dir, bool onlyTopDir)
{
    return ReviseFileAttr(pkg, dir, onlyTopDir, Origin::Maker);
}

} // namespace QUORPackageTool::Privilege
