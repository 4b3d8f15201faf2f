#pragma once

// Shared folders. A share is a real folder on a volume; its settings are kept in
// /var/lib/qvx/shares.json. Calls that return an int give 0, or -1 with the core error set.

#include <string>

/// Who may use a share: comma-separated account names, groups with the prefix "@".
struct QUORSharePrivLists {
    std::string noAccess;
    std::string readWrite;
    std::string readOnly;
};

struct QUORShare {
    std::string name;
    std::string path;
    bool encrypted = false;
    bool aclMode = false;
    bool skipSmbPerm = false;
    QUORSharePrivLists privileges;
};

struct QUORShareArgs {
    bool noDataCow = false;
};

enum class QUORAclAccount {
    User = 1,
    Group = 4
};
enum class QUORAclPermission {
    ReadOnly = 1,
    ReadWrite = 2
};

/// The file services tell shares apart whatever their case: `name` finds the share of any case, and
/// `share.name` is its name as it was made. Fails with CoreError::kNoSuchShare when no share has that name.
int QUORShareGet(const std::string& name, QUORShare& share);

/// Stores the permission lists of the record.
int QUORShareUpdate(const QUORShare& share);

/// Fails with CoreError::kShareExists when the name is taken, in any case.
int QUORShareDefaultShareCreate(const std::string& name, const std::string& path, const QUORShareArgs& args);

/// False while the folder is away, as that of a locked encrypted share is.
bool QLIBShareIsAccessible(const std::string& name);

bool QLIBShareIsEncryptedGet(const QUORShare& share);
/// True when access to the share is ruled by ACL entries.
bool QLIBShareIsWinShareGet(const QUORShare& share);
/// True when the file services pass over the permission lists.
bool QLIBShareIsSkipSmbPermGet(const QUORShare& share);

QUORSharePrivLists QLIBSharePrivListGet(const QUORShare& share);
/// Changes the record only; QUORShareUpdate stores it.
void QLIBSharePrivListSet(QUORShare& share, const QUORSharePrivLists& lists);

/// Sets, or replaces, the ACL entry of one account.
int QUORShareSetAcl(const QUORShare& share, QUORAclAccount kind, const std::string& account,
                    QUORAclPermission permission);

/// The folder that holds the shares of a volume.
int QUORShareBinPathGet(const std::string& volume, std::string& path);

/// Chooses the volume for a new share; `option` is 0 or kVolumeWithColdStorage. Above 0 when there is one.
int QUORVolumeServiceVolumeDecideWithVolInfoOpt(const std::string& name, std::string& volume, int option);
