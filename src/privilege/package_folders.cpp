/*
 * Makes a package's temporary folder, finds the ids that own its files and takes the set-id bits
 * off a file. The ids follow from the package's privilege settings, and a package without any gets
 * root's. GetTmpFolderPath only works out a path, while CreateTmpFolder makes the folder it is
 * given as root's and hands it to the package's user as the last step.
 */
#include "quorpkg/privilege.h"

#include "privilege/privilege_support.h"
#include "quorpkg/tool.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <quor/account.h>
#include <quor/fileop.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool::Privilege {

using namespace QUOR::PkgUtils;

namespace {

// A package without privilege settings runs as root.
bool GetUserIds(const std::string& pkg, uid_t& uid, gid_t& gid)
{
    const std::string user = GetUserName(pkg, {});
    if (user.empty()) {
        // An empty name has two meanings, told apart by the last error: no settings, which means
        // root, or a failed read, which must not end up as root. It has to be read before another
        // call replaces it.
        if (QLIBCErrGet() != CoreError::kNotApplicable) {
            PKG_LOG_CORE(LOG_ERR, "Failed to get username of %s", pkg.c_str());
            return false;
        }
        uid = 0;
        gid = 0;
    } else if (QUORUserGetUGID(user, &uid, &gid) != 0) {
        PKG_LOG_CORE(LOG_ERR, "Failed to get id of %s", user.c_str());
        return false;
    }
    return true;
}

// The parent lies where everyone may write. Another user who had made it could swap the folder, and lead its
// removal elsewhere.
util::UniqueFd MakePrivateFolder(std::string folder)
{
    // "/volume1/a/" becomes "/volume1/a", so that the name is "a". A path of slashes alone becomes
    // empty, as npos + 1 is 0.
    folder.erase(folder.find_last_not_of('/') + 1);
    const std::string name = util::BaseName(folder);
    const std::string parentPath = folder.find('/') == std::string::npos ? "." : util::DirName(folder);
    if (!util::IsPlainName(name)) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return util::UniqueFd();
    }
    if (QUORFSMkdirP(parentPath, 0, 0, 0755) < 0) {
        return util::UniqueFd();
    }
    // The folder is made relative to the opened parent, so renaming the parent's path meanwhile
    // does not lead it elsewhere.
    const util::UniqueFd parent =
        util::IsOwnFolder(parentPath) ? util::OpenDirectoryAt(AT_FDCWD, parentPath) : util::UniqueFd();
    util::UniqueFd made = parent ? util::MakeDirectoryAt(parent.Get(), name, 0, 0, 0700) : util::UniqueFd();
    if (!made) {
        QLIBC_SET_ERROR(CoreError::kMkdirFailed);
    }
    return made;
}

} // namespace

// For the path "/volume1" and the package "a" this gives "/volume1/@tmp/quorpkg.tmp/a". Nothing is
// created.
std::string GetTmpFolderPath(const std::string& pkg, const char* path)
{
    if (!util::IsPlainName(pkg)) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return {};
    }
    const std::string base = path ? path : TopFolderOf(PMSReadLink(PackagePaths::Installed(pkg).Target()));
    if (!base.starts_with("/volume") && !base.starts_with(kSystemInstallPath)) {
        return {};
    }
    return base + "/@tmp/quorpkg.tmp/" + pkg;
}

bool CreateTmpFolder(const std::string& pkg, const std::string& folder)
{
    if (pkg.empty() || folder.empty()) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    uid_t uid = 0;
    gid_t gid = 0;
    // Resolved before the folder is made, so a package without a known user leaves no folder
    // behind.
    if (!GetUserIds(pkg, uid, gid)) {
        return false;
    }
    const util::UniqueFd made = MakePrivateFolder(folder);
    if (!made) {
        PKG_LOG_CORE(LOG_ERR, "Failed to create %s", folder.c_str());
        return false;
    }
    // Works on the descriptor, and so on the folder just made, whatever its path leads to by now.
    if (fchown(made.Get(), uid, gid) != 0) {
        PKG_LOG(LOG_ERR, "Failed to chown %s (%m)", folder.c_str());
        return false;
    }
    return true;
}

bool GetFhsUGID(const std::string& pkg, uid_t& uid, gid_t& gid)
{
    Json::Value privilege;
    if (!GetPrivilege(pkg, privilege)) {
        PKG_LOG(LOG_ERR, "Failed to load privilege config, pkg=[%s]", pkg.c_str());
        return false;
    }
    if (privilege.empty()) {
        uid = 0;
        gid = 0;
        return true;
    }
    const RUN_AS_IDENTITY identity = GetDefaultIdentity(privilege);
    if (identity == RUN_AS_NONE) {
        PKG_LOG(LOG_ERR, "Failed to load default run-as, pkg=[%s]", pkg.c_str());
        return false;
    }
    const std::string user = identity == RUN_AS_ROOT ? "root" : ResolveUserName(privilege, pkg);
    // A root identity still takes the package's group, and a system identity still takes the
    // package's user.
    const std::string group = identity == RUN_AS_SYSTEM ? kSystemGroup : ResolveGroupName(privilege, pkg);
    if (QUORUserGetUGID(user, &uid, &gid) != 0) {
        PKG_LOG(LOG_ERR, "Failed to get fhs owner ugid");
        return false;
    }
    // Replaces the user's primary group, which the call above stored in gid.
    if (QUORGroupGetGID(group, &gid) != 0) {
        PKG_LOG(LOG_ERR, "Failed to get fhs group gid");
        return false;
    }
    return true;
}

bool ClearSetUGidBit(const std::string& path)
{
    const util::UniqueFd file = OpenForRevision(path);
    if (!file) {
        return false;
    }
    struct stat status {};
    if (fstat(file.Get(), &status) != 0) {
        return CORE_FAIL(CoreError::kStatFailed);
    }
    // Keeps the permission bits and the sticky bit: 04755 becomes 0755, 01777 stays.
    return fchmod(file.Get(), status.st_mode & (ACCESSPERMS | S_ISVTX)) == 0 ||
           CORE_FAIL(CoreError::kAttributeFailed);
}

} // namespace QUORPackageTool::Privilege
