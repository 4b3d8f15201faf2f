#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Local users and groups. An int result is 0 on success, or -1 with the core error set: 0x1D00 for a user
// that does not exist, 0x1800 for such a group.

struct QUORUser {
    std::string name;
    std::string home;
};

struct QUORGroup {
    std::string name;
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<std::string> members;
};

int QUORUserGet(const std::string& user, QUORUser& record);
int QUORUserGetByUID(uid_t uid, QUORUser& record);

/// The user's id and primary group id. Either pointer may be null.
int QUORUserGetUGID(const std::string& user, uid_t* uid, gid_t* gid);
int QUORGroupGetGID(const std::string& group, gid_t* gid);

/// Whether the account belongs to the operating system. The id is -1 for one that does not exist yet.
bool QUORUserIsReserved(const std::string& user, uid_t uid);
bool QUORGroupIsReserved(const std::string& group, gid_t gid);

int QUORGroupGet(const std::string& group, QUORGroup& record);
int QUORGroupListMember(const std::string& group, std::vector<std::string>& members);

/// Whether the user is root or a member of "administrators".
bool QLIBGroupIsAdminGroupMem(const std::string& user);

/// The stored spelling of a user's name or, when there is no such user, of a group's.
int QLIBUserRealNameGet(const std::string& account, std::string& realName);

/// Replaces the member list of an existing group with the record's.
int QUORLocalAccountGroupSet(const std::string& group, const QUORGroup& record);

/// Creates whichever of a package's group and user is missing. The home folder is not created.
int QUORLocalAccountUserPrepareForPkg(const std::string& user, const std::string& group,
                                      const std::string& home);
/// Deletes a package's user, off every group's member list, and then its group; an empty name or one that is
/// missing is skipped. Refuses (0x300) an account that was not made for a package, and a group that is still
/// some user's primary group.
int QUORLocalAccountUserDeleteForPkg(const std::string& user, const std::string& group);
