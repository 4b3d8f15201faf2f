#pragma once

#include "quorpkg/export.h"

#include <quor/pkg_utils.h>

#include <json/forwards.h>

#include <set>
#include <string>
#include <sys/types.h>

namespace QUORPackageTool {
struct PackageInfo;
}

/// A package's conf/privilege: its user and group, the identity of its scripts and the owners of its files.
/// A missing or empty file means that the package has no such settings. Where a function takes `dir`, it is
/// the folder that holds conf/, and an empty one stands for the installed package's. Failures set the core
/// error.
namespace QUORPackageTool::Privilege {

using QUOR::PkgUtils::RUN_AS_IDENTITY;

/// The path of the privilege file. False (0xD900) when there is none.
QUORPKG_API bool GetConfPathFrom(const std::string& dir, std::string& path);
QUORPKG_API bool GetConfPath(const std::string& pkg, std::string& path);

/// Loads the privilege file: null when there is none, false when it is not valid JSON.
QUORPKG_API bool GetPrivilegeFrom(const std::string& pkg, const std::string& dir, Json::Value& privilege);
QUORPKG_API bool GetPrivilege(const std::string& pkg, Json::Value& privilege);

/// "package", "system" or "root". Any other name gives RUN_AS_NONE (0xD00).
QUORPKG_API RUN_AS_IDENTITY TranslateIdentity(const std::string& name);
/// The identity that "defaults" names, the package's own when it names none.
QUORPKG_API RUN_AS_IDENTITY GetDefaultIdentity(const Json::Value& privilege);

/// "username", "groupname" and "join-groupname", or `fallback` when the member is absent or empty.
QUORPKG_API std::string ResolveUserName(const Json::Value& privilege, const std::string& fallback);
QUORPKG_API std::string ResolveGroupName(const Json::Value& privilege, const std::string& fallback);
QUORPKG_API std::string ResolveJoinGroupName(const Json::Value& privilege, const std::string& fallback);

/// Adds the packages listed under "join-pkg-groupnames". False when an entry is malformed; the others are
/// still added.
QUORPKG_API bool ResolveJoinPackageGroupNames(const Json::Value& privilege, std::set<std::string>& names);

/// The package's user. Empty on failure, and (0xD900) for a package without privilege settings.
QUORPKG_API std::string GetUserName(const std::string& pkg, const std::string& dir);

/// True when the user is a member of the group afterwards.
QUORPKG_API bool AddUserToGroup(const std::string& user, const std::string& group);

/// Visits the entries of one array of the privilege file.
class QUORPKG_API IWalker {
public:
    static constexpr int kError = 0;
    static constexpr int kStop = 1;
    static constexpr int kContinue = 2;

    virtual ~IWalker();
    virtual int walk(const Json::Value& entry) = 0;
};

/// Walks the objects of the array `key`, if there is one. False when the walker reports an error.
QUORPKG_API bool TraversePrivilege(const Json::Value& privilege, const std::string& key, IWalker& walker);

/// Applies rules to files of the payload in `topDir`.
class QUORPKG_API ReviseWalker : public IWalker {
public:
    ReviseWalker(const std::string& topDir, uid_t uid, gid_t gid);
    ~ReviseWalker() override;

    const std::string& GetTopDir();
    uid_t GetPkgUid();
    gid_t GetPkgGid();

private:
    std::string topDir_;
    uid_t uid_;
    gid_t gid_;
};

/// Applies an "executable" entry: the owner that goes with an identity.
class QUORPKG_API ExeWalker : public ReviseWalker {
public:
    ExeWalker(const std::string& topDir, uid_t uid, gid_t gid);
    ~ExeWalker() override;

    int walk(const Json::Value& entry) override;
};

/// Applies a "tool" entry: owner, mode and file capabilities.
class QUORPKG_API ToolWalker : public ReviseWalker {
public:
    ToolWalker(const std::string& topDir, uid_t uid, gid_t gid);
    ~ToolWalker() override;

    int walk(const Json::Value& entry) override;
};

/// Finds the identity that the "ctrl-script" array gives to one script.
class QUORPKG_API CtrlScriptWalker : public IWalker {
public:
    explicit CtrlScriptWalker(std::string action);
    ~CtrlScriptWalker() override;

    int walk(const Json::Value& entry) override;

    /// RUN_AS_NONE until an entry has matched.
    RUN_AS_IDENTITY GetIdentity() const { return identity_; }

private:
    std::string action_;
    RUN_AS_IDENTITY identity_ = QUOR::PkgUtils::RUN_AS_NONE;
};

/// Applies the privilege file of the maker's archive unpacked in `dir`: prepares the package's user and
/// groups, gives everything below `dir` its default owner and then, unless `onlyTopDir`, applies the
/// "executable" and "tool" rules to the payload in dir/package. The mode of `dir` is the caller's. A failure
/// undoes nothing.
QUORPKG_API bool ReviseFileAttr(const std::string& pkg, const std::string& dir, bool onlyTopDir);

/// Gives the runner the identity under which the script `action` runs. A script under privilege migration
/// from `oldInfo` keeps the caller's and gets QUORPKG_IS_PRIVLEGE_MIGRATION instead. After false the script
/// must not run.
QUORPKG_API bool SetIdentityWithMigration(QUORUtils::ProcessRunner& runner, const PackageInfo& info,
                                          const PackageInfo& oldInfo, const std::string& action,
                                          const std::string& dir);
/// The same with no installation to migrate from.
QUORPKG_API bool SetIdentity(QUORUtils::ProcessRunner& runner, const std::string& pkg,
                             const std::string& action, const std::string& dir);

/// The package's temporary folder below `path` or, when that is null, on the volume that it is installed on.
/// Empty when that is no place for packages. Nothing is created.
QUORPKG_API std::string GetTmpFolderPath(const std::string& pkg, const char* path);
/// Creates `folder` (0700) and gives it to the package's user. Its parent must be root's, or missing.
QUORPKG_API bool CreateTmpFolder(const std::string& pkg, const std::string& folder);

/// The owner of the package's standard folders: root for a package without privilege settings.
QUORPKG_API bool GetFhsUGID(const std::string& pkg, uid_t& uid, gid_t& gid);

/// Clears the set-user-id and set-group-id bits of a regular file.
QUORPKG_API bool ClearSetUGidBit(const std::string& path);

} // namespace QUORPackageTool::Privilege
