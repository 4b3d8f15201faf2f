#include "quorpkg/privilege.h"

#include "privilege/privilege_support.h"
#include "quorpkg/installed.h"
#include "quorpkg/modules.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <quor/account.h>
#include <quor/fileop.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool::Privilege {

using namespace QUOR::PkgUtils;
using QUORPackageCore::Modules;

namespace {

using Visitor = std::function<bool(int folder, const char* name)>;

bool VisitContent(int folder, const Visitor& visit);

// Visits an entry and all below it, following no link. A folder comes after its content, so that its new
// owner gets no way in while the walk is still inside.
bool VisitTree(int parent, const char* name, const Visitor& visit)
{
    const util::UniqueFd folder = util::OpenDirectoryAt(parent, name);
    const bool walked = folder ? VisitContent(folder.Get(), visit) : errno == ENOTDIR || errno == ELOOP;
    return walked && visit(parent, name);
}

bool VisitContent(int folder, const Visitor& visit)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(fdopendir(fcntl(folder, F_DUPFD_CLOEXEC, 0)), closedir);
    while (listing) {
        errno = 0;
        const dirent* entry = readdir(listing.get());
        if (!entry) {
            return errno == 0;
        }
        const char* name = entry->d_name;
        // Trusting the entry's type leaves one system call a file.
        const bool mayBeFolder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        if (util::IsPlainName(name) &&
            !(mayBeFolder ? VisitTree(folder, name, visit) : visit(folder, name))) {
            break;
        }
    }
    return false;
}

bool ReserveForRoot(int folder, const char* name)
{
    constexpr mode_t kWritableByOwnerOnly = 0755;
    struct stat status {};
    return fchownat(folder, name, 0, 0, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           (S_ISLNK(status.st_mode) || fchmodat(folder, name, status.st_mode & kWritableByOwnerOnly, 0) == 0);
}

// The owner of a device node could read and write a whole disk.
bool IsNoDevice(int folder, const char* name)
{
    struct stat status {};
    return fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISBLK(status.st_mode) &&
           !S_ISCHR(status.st_mode);
}

// INFO and conf/ decide what a package may do. Whoever can write to their folder could swap them.
bool KeepTrustedMembers(int top)
{
    for (const char* member : {"INFO", "conf"}) {
        const bool present = faccessat(top, member, F_OK, 0) == 0;
        if (present && !VisitTree(top, member, ReserveForRoot)) {
            return false;
        }
    }
    return ReserveForRoot(top, ".");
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
    Revision(const std::string& pkg, const std::string& dir, const Json::Value& privilege, Origin origin)
        : pkg_(pkg), tree_(PackagePaths::At(dir)), privilege_(privilege), origin_(origin),
          user_(ResolveUserName(privilege, pkg)), group_(ResolveGroupName(privilege, pkg))
    {
    }

    bool Run(bool onlyTopDir)
    {
        return PrepareAccount() && GuardInstalledVersion() && JoinGroups() && ReviseTree() &&
               (onlyTopDir || RevisePayload());
    }

private:
    bool PrepareAccount()
    {
        if (!IsNotReserved(user_, group_)) {
            return false;
        }
        if (QUORLocalAccountUserPrepareForPkg(user_, group_, PackagePaths::Installed(pkg_).Home()) < 0) {
            PKG_LOG_CORE(LOG_ERR, "Failed to prepare user for %s", pkg_.c_str());
            return false;
        }
        if (QUORUserGetUGID(user_, &uid_, &gid_) < 0) {
            PKG_LOG_CORE(LOG_ERR, "Failed to get %s", user_.c_str());
            return false;
        }
        return true;
    }

    // An installed version of the maker's gave its conf/ to the user that a third party's scripts now run as.
    bool GuardInstalledVersion() const
    {
        const std::string installed = PackagePaths::Installed(pkg_).Dir();
        if (origin_ == Origin::Maker || !util::IsPresent(installed)) {
            return true;
        }
        const util::UniqueFd top = util::OpenDirectoryAt(AT_FDCWD, installed);
        if (!top || !KeepTrustedMembers(top.Get())) {
            PKG_LOG(LOG_ERR, "Failed to chown %s (%m)", installed.c_str());
            return CORE_FAIL(CoreError::kAttributeFailed);
        }
        return true;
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

    bool JoinOtherPackages() const
    {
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
        return std::ranges::all_of(users, [this](const std::string& user) { return Join(user, group_); });
    }

    bool ReviseTree() const
    {
        if (!SetDefaultOwner()) {
            PKG_LOG_CORE(LOG_ERR, "Failed to set default owner to package dir of %s", pkg_.c_str());
            return false;
        }
        return true;
    }

    bool SetDefaultOwner() const
    {
        const RUN_AS_IDENTITY identity = GetDefaultIdentity(privilege_);
        if (identity == RUN_AS_NONE) {
            return CORE_FAIL(CoreError::kBadField);
        }
        if (identity == RUN_AS_ROOT) {
            return true;
        }
        gid_t gid = 0;
        if (QUORGroupGetGID(identity == RUN_AS_SYSTEM ? kSystemGroup : group_, &gid) < 0) {
            return false;
        }
        const auto give = [this, gid](int folder, const char* name) {
            return (origin_ == Origin::Maker || IsNoDevice(folder, name)) &&
                   fchownat(folder, name, uid_, gid, AT_SYMLINK_NOFOLLOW) == 0;
        };
        const util::UniqueFd top = util::OpenDirectoryAt(AT_FDCWD, tree_.Dir());
        // Root takes its files back last, as a hard link may give one of them a second name elsewhere.
        const bool done = top && VisitContent(top.Get(), give) &&
                          (origin_ == Origin::Maker ? give(top.Get(), ".") : KeepTrustedMembers(top.Get()));
        return done || CORE_FAIL(CoreError::kAttributeFailed);
    }

    bool RevisePayload() const
    {
        // The payload got its default owner with the rest of the tree, if it is there.
        if (GetDefaultIdentity(privilege_) != RUN_AS_ROOT && !util::IsPresent(tree_.Payload())) {
            QLIBC_SET_ERROR(CoreError::kFileNotFound);
            PKG_LOG_CORE(LOG_ERR, "Failed to set default owner of %s", pkg_.c_str());
            return false;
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
    uid_t uid_ = kKeepOwner;
    gid_t gid_ = kKeepGroup;
};

} // namespace

bool ReviseFileAttr(const std::string& pkg, const std::string& dir, bool onlyTopDir, Origin origin)
{
    if (dir.empty()) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    Json::Value privilege;
    if (!GetPrivilegeFrom(pkg, dir, privilege)) {
        return false;
    }
    if (privilege.empty()) {
        return true;
    }
    if (!util::IsPlainName(pkg)) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    return Revision(pkg, dir, privilege, origin).Run(onlyTopDir);
}

} // namespace QUORPackageTool::Privilege
