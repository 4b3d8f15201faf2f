#include "quorpkg/privilege.h"

#include "privilege/privilege_support.h"
#include "quorpkg/installed.h"
#include "quorpkg/modules.h"
#include "quorpkg/tool.h"
#include "tool/package_origin.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/account.h>
#include <quor/fileop.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool::Privilege {

using namespace QUOR::PkgUtils;
using QUORPackageCore::Modules;

namespace {

// The package's account is never trusted, whoever signed the archive: what root obeys and runs stays root's.
bool KeepRegistry(const std::string& dir)
{
    const util::UniqueFd top = util::OpenDirectoryAt(AT_FDCWD, dir);
    return (top ? ReserveRegistry(top.Get()) : errno == ENOENT) || CORE_FAIL(CoreError::kAttributeFailed);
}

thread_local std::string revisionFault;

// The entry as the user finds it in the archive: its path below the payload, or the registry's, such as
// "bin/x" or "conf/x".
void KeepRevisionFault(const PackagePaths& tree, int folder, const char* name, const std::string& fault)
{
    std::string path = PMSReadLink(util::Format("/proc/self/fd/%d", folder)) + '/' + name;
    for (const std::string& top : {tree.Payload() + '/', tree.Dir() + '/'}) {
        if (path.starts_with(top)) {
            path = (top == tree.Dir() + '/' ? "" : "package.tgz: ") + path.substr(top.size());
            break;
        }
    }
    revisionFault = path + ": " + fault;
    PKG_LOG(LOG_ERR, "Failed to give an owner, %s", revisionFault.c_str());
}

constexpr char kDeviceFault[] =
    "a device node, which no package that the maker did not sign may hold: take it out of the payload";

// The owner of a device node could read and write a whole disk.
bool IsNoDevice(int folder, const char* name)
{
    struct stat status {};
    return fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISBLK(status.st_mode) &&
           !S_ISCHR(status.st_mode);
}

bool IsNotReserved(const std::string& user, const std::string& group)
{
    uid_t uid = kKeepOwner;
    if (QUORUserGetUGID(user, &uid, nullptr) < 0 && QLIBCErrGet() != CoreError::kNoSuchUser) {
        PKG_LOG_CORE(LOG_ERR, "Failed to check user %s", user.c_str());
        return false;
    }
    if (QUORUserIsReserved(user, uid)) {
        PKG_LOG(LOG_ERR, "User %s is reservered for system", user.c_str());
        return false;
    }
    gid_t gid = kKeepGroup;
    if (QUORGroupGetGID(group, &gid) < 0 && QLIBCErrGet() != CoreError::kNoSuchGroup) {
        PKG_LOG_CORE(LOG_ERR, "Failed to check groupr %s", group.c_str());
        return false;
    }
    if (QUORGroupIsReserved(group, gid)) {
        PKG_LOG(LOG_ERR, "Group %s is reservered for system", group.c_str());
        return false;
    }
    return true;
}

bool Join(const std::string& user, const std::string& group)
{
    if (!AddUserToGroup(user, group)) {
        PKG_LOG(LOG_ERR, "Failed to add user to group, user=[%s] group=[%s]", user.c_str(), group.c_str());
        return false;
    }
    return true;
}

// The application of one privilege file to one unpacked archive.
class Revision {
public:
    Revision(const std::string& pkg, const std::string& dir, const Json::Value& privilege, Origin origin,
             const PayloadUnpacker& unpack)
        : pkg_(pkg), tree_(PackagePaths::At(dir)), privilege_(privilege), origin_(origin),
          user_(ResolveUserName(privilege, pkg)), group_(ResolveGroupName(privilege, pkg)), unpack_(unpack)
    {
    }

    bool Run(bool onlyTopDir)
    {
        return PrepareAccount() && JoinGroups() && UnpackPayload() && ReviseTree() &&
               (onlyTopDir || RevisePayload());
    }

private:
    bool PrepareAccount()
    {
        if (!IsNotReserved(user_, group_)) {
            return false;
        }
        if (origin_ == Origin::Maker && IsStrangersName()) {
            PKG_LOG(LOG_ERR, "User %s or group %s is that of a package not signed by the maker, pkg=[%s]",
                    user_.c_str(), group_.c_str(), pkg_.c_str());
            return CORE_FAIL(CoreError::kAttributeFailed);
        }
        if (!PrepareAccountForPackage(pkg_, user_, group_, PackagePaths::Installed(pkg_).Home(), origin_)) {
            PKG_LOG_CORE(LOG_ERR, "Failed to prepare user for %s", pkg_.c_str());
            return false;
        }
        if (QUORUserGetUGID(user_, &uid_, &gid_) < 0) {
            PKG_LOG_CORE(LOG_ERR, "Failed to get %s", user_.c_str());
            return false;
        }
        return true;
    }

    // A stranger's package may have made the account or group first, under the name that this one uses. Its
    // account would then reach this package's data.
    bool IsStrangersName() const
    {
        for (const std::string& name :
             util::ListDirectory(kPackagesDir).value_or(std::vector<std::string>())) {
            Json::Value privilege;
            if (name != pkg_ && IsStrangersPackage(name) && GetPrivilege(name, privilege) &&
                (ResolveUserName(privilege, name) == user_ || ResolveGroupName(privilege, name) == group_)) {
                return true;
            }
        }
        return false;
    }

    bool JoinGroups() const
    {
        const std::string extraGroup = ResolveJoinGroupName(privilege_, {});
        if (!extraGroup.empty() && !AddUserToGroup(user_, extraGroup)) {
            PKG_LOG(LOG_ERR, "Failed to add package user '%s' to group '%s'", user_.c_str(),
                    extraGroup.c_str());
            return false;
        }
        if (!JoinOtherPackages() || !AdmitOtherPackages()) {
            PKG_LOG(LOG_ERR, "Failed to join package groups, pkg=[%s]", pkg_.c_str());
            return false;
        }
        return true;
    }

    // A stranger's account joins no other package's group, also none that an older library let it name.
    bool JoinOtherPackages() const
    {
        if (origin_ != Origin::Maker) {
            return true;
        }
        std::set<std::string> groups;
        if (!Modules::getPackageInstalledService().GetJoineeGroupNamesByPrivilege(privilege_, groups)) {
            PKG_LOG(LOG_ERR, "Failed to get joinee group names, joiner=[%s]", pkg_.c_str());
            return false;
        }
        return std::ranges::all_of(groups, [this](const std::string& group) { return Join(user_, group); });
    }

    bool AdmitOtherPackages() const
    {
        std::set<std::string> users;
        if (!Modules::getPackageInstalledService().GetJoinerUserNamesByName(pkg_, users)) {
            PKG_LOG(LOG_ERR, "Failed to get joiner user names, joinee=[%s]", pkg_.c_str());
            return false;
        }
        return std::ranges::all_of(users, [this](const std::string& user) {
            return IsStrangersAccount(user) || Join(user, group_);
        });
    }

    // No package grants its group to a stranger's account, whose package may have named it before it came.
    static bool IsStrangersAccount(const std::string& user)
    {
        QUORUser account;
        const auto package = QUORUserGet(user, account) == 0 ? AccountsPackage(account) : std::nullopt;
        return package && IsStrangersPackage(*package);
    }

    bool UnpackPayload() const
    {
        const std::optional<PayloadOwner> owner = unpack_ ? DefaultOwner() : std::nullopt;
        if (unpack_ && !(owner && unpack_(*owner))) {
            PKG_LOG_CORE(LOG_ERR, "Failed to unpack the payload of %s", pkg_.c_str());
            return false;
        }
        return true;
    }

    bool ReviseTree() const
    {
        if (!SetDefaultOwner()) {
            PKG_LOG_CORE(LOG_ERR, "Failed to set default owner to package dir of %s", pkg_.c_str());
            return false;
        }
        return true;
    }

    // Whom the tree goes to. A package that runs as root keeps the owners of its archive.
    std::optional<PayloadOwner> DefaultOwner() const
    {
        const RUN_AS_IDENTITY identity = GetDefaultIdentity(privilege_);
        if (identity == RUN_AS_NONE) {
            QLIBC_SET_ERROR(CoreError::kBadField);
            return std::nullopt;
        }
        if (identity == RUN_AS_ROOT) {
            return PayloadOwner{};
        }
        gid_t gid = 0;
        if (QUORGroupGetGID(identity == RUN_AS_SYSTEM ? kSystemGroup : group_, &gid) < 0) {
            return std::nullopt;
        }
        return PayloadOwner{false, uid_, gid, origin_ != Origin::Maker};
    }

    bool SetDefaultOwner() const
    {
        const std::optional<PayloadOwner> owner = DefaultOwner();
        if (!owner || owner->asArchived) {
            return owner.has_value();
        }
        const auto give = [this, &owner](int folder, const char* name) {
            if (owner->refusesDevices && !IsNoDevice(folder, name)) {
                KeepRevisionFault(tree_, folder, name, kDeviceFault);
                return false;
            }
            if (fchownat(folder, name, owner->uid, owner->gid, AT_SYMLINK_NOFOLLOW) != 0) {
                KeepRevisionFault(tree_, folder, name, std::strerror(errno));
                return false;
            }
            return true;
        };
        const util::UniqueFd top = util::OpenDirectoryAt(AT_FDCWD, tree_.Dir());
        // Root takes its files back last, as a hard link may give one of them a second name elsewhere.
        return (top && GiveTree(top.Get(), give) && ReserveRegistry(top.Get())) ||
               CORE_FAIL(CoreError::kAttributeFailed);
    }

    // All below the tree's folder; of a payload that got its owners as it was unpacked, only its folder.
    bool GiveTree(int top, const Visitor& give) const
    {
        if (!unpack_) {
            return VisitContent(top, give);
        }
        const std::string payload = util::BaseName(tree_.Payload());
        const auto names = util::ListDirectory(top);
        return names && std::ranges::all_of(*names, [&](const std::string& name) {
                   return !util::IsPlainName(name) ||
                          (name == payload ? give(top, name.c_str()) : VisitTree(top, name.c_str(), give));
               });
    }

    bool RevisePayload() const
    {
        // The payload got its default owner with the rest of the tree, if it is there.
        if (GetDefaultIdentity(privilege_) != RUN_AS_ROOT && !util::IsPresent(tree_.Payload())) {
            QLIBC_SET_ERROR(CoreError::kFileNotFound);
            PKG_LOG_CORE(LOG_ERR, "Failed to set default owner of %s", pkg_.c_str());
            return false;
        }
        // Only the copies that this revision keeps are root's word.
        if (!util::RemoveTree(tree_.Pins())) {
            PKG_LOG(LOG_ERR, "Failed to remove %s (%m)", tree_.Pins().c_str());
            return CORE_FAIL(CoreError::kRemoveFailed);
        }
        // A rule for a file that the payload lacks would fail below without a word of which.
        for (const char* kind : {"executable", "tool"}) {
            for (const Json::Value& rule : util::IfArray(util::Member(privilege_, kind))) {
                if (const std::string file = util::StringMember(rule, "relpath", "");
                    !file.empty() && !util::IsPresent(tree_.Payload() + '/' + file)) {
                    revisionFault =
                        util::Format("conf/privilege: %s rule %s names no file of package.tgz: ship "
                                     "the file, or take the rule out",
                                     kind, file.c_str());
                    PKG_LOG(LOG_ERR, "Failed to give an owner, %s", revisionFault.c_str());
                    return CORE_FAIL(CoreError::kFileNotFound);
                }
            }
        }
        ExeWalker executables(tree_.Payload(), uid_, gid_);
        ToolWalker tools(tree_.Payload(), uid_, gid_);
        if (!TraversePrivilege(privilege_, "executable", executables) ||
            !TraversePrivilege(privilege_, "tool", tools)) {
            PKG_LOG_CORE(LOG_ERR, "Failed to override default of %s", pkg_.c_str());
            return false;
        }
        return true;
    }

    const std::string& pkg_;
    const PackagePaths tree_;
    const Json::Value& privilege_;
    const Origin origin_;
    const std::string user_;
    const std::string group_;
    const PayloadUnpacker& unpack_;
    uid_t uid_ = kKeepOwner;
    gid_t gid_ = kKeepGroup;
};

} // namespace

const std::string& LastRevisionFault()
{
    return revisionFault;
}

bool ReviseFileAttr(const std::string& pkg, const std::string& dir, bool onlyTopDir, Origin origin,
                    const PayloadUnpacker& unpack)
{
    revisionFault.clear();
    if (dir.empty()) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    // The privilege is read only once no account can change it any more.
    if (!KeepRegistry(dir)) {
        return false;
    }
    Json::Value privilege;
    if (!GetPrivilegeFrom(pkg, dir, privilege)) {
        return false;
    }
    if (privilege.empty()) {
        return !unpack || unpack(PayloadOwner{});
    }
    if (!util::IsPlainName(pkg)) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    return Revision(pkg, dir, privilege, origin, unpack).Run(onlyTopDir);
}

} // namespace QUORPackageTool::Privilege
