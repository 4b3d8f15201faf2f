#pragma once

#include "tool/package_paths.h"
#include "util/file.h"

#include <quor/account.h>

#include <json/forwards.h>

#include <functional>
#include <optional>
#include <string>

namespace QUORPackageTool {

/// The tree in `dir` or, when that is empty, the installed package's. Nothing (0xD00) when that would take a
/// name that is not plain.
std::optional<PackagePaths> LocateTree(const std::string& pkg, const std::string& dir);

namespace Privilege {

/// The group of what runs as "system".
inline constexpr char kSystemGroup[] = "system";

/// Whether the user is one of the group's listed members; nothing (core error set) when the group cannot be
/// read.
std::optional<bool> IsListedMember(const std::string& user, const std::string& group);
/// Takes the user off the group's member list; no error when it is not on it. Logs its failure.
bool RemoveUserFromGroup(const std::string& user, const std::string& group);

/// Whether the account was made for a package, and not for a person or the system.
bool IsPackageAccount(const QUORUser& account);
/// The package whose install made the account, which has that package's home; nothing for another account.
/// The account outlives its package, and so does this record.
std::optional<std::string> AccountsPackage(const QUORUser& account);

/// Who vouches for an unpacked archive.
enum class Origin {
    Maker,
    /// The folder itself, INFO and conf/ stay root's and only root can write to them, so that the package
    /// cannot give itself other privileges. They stay so when they are moved into the installed tree.
    /// Those of an installed version become root's as well.
    ThirdParty,
};

/// Creates whichever of the package's user and group is missing, after recording that the package's install
/// made it and what the record of a stranger's package held, and records whether a stranger's package now has
/// the user. Logs its failure to record.
bool PrepareAccountForPackage(const std::string& pkg, const std::string& user, const std::string& group,
                              const std::string& home, Origin origin);
/// Whether a stranger's package was the last of the package's name to take up an account, and that was the
/// user, which is missing now or still has the id that it had. Not where an older library made the account.
bool HadStrangersPackage(const std::string& pkg, const std::string& user);
/// Forgets that record once the package is installed: from then on its account outlives it.
void KeepMadeAccounts(const std::string& pkg);
/// Deletes what the record of an install that did not finish names, and then the record: never an account
/// that stood there before. Logs its failure.
bool RemoveMadeAccounts(const std::string& pkg);
/// The same for an install that never had the package listed, which also puts back the record of a
/// stranger's package as it was before: nothing of that install remains for the record to vouch for.
bool UndoMadeAccounts(const std::string& pkg);

/// Opens a regular file, following links, in order to change its attributes. Sets the core error on failure.
util::UniqueFd OpenForRevision(const std::string& path);

/// Called with an open folder and the name of one entry in it; false ends the walk.
using Visitor = std::function<bool(int folder, const char* name)>;
/// Visits an entry and all below it, following no link. A folder comes after its content, so that a new owner
/// gets no way in while the walk is still inside. False when the walk failed or was ended.
bool VisitTree(int parent, const char* name, const Visitor& visit);
/// The same for what lies in an open folder, without the folder.
bool VisitContent(int folder, const Visitor& visit);

/// Which entry of the package's tree this thread's last ReviseFileAttr could not give its owner, and why, as
/// "package.tgz: dev/disk: a device node, ..."; empty after one that failed elsewhere or not at all.
const std::string& LastRevisionFault();

/// Gives INFO, conf/, scripts/ and WIZARD_UIFILES/ of a package's tree, all below them and the tree's own
/// folder to root, writable by root alone, following no link. These decide what the package may do and hold
/// what root runs for it.
bool ReserveRegistry(int tree);

/// Stands for a writer that cannot be told: a link that leads out of its folder where root runs what it
/// finds, or an entry that more than its owner may write.
inline constexpr uid_t kUnknownWriter = static_cast<uid_t>(-1);
/// Who besides root could have changed what ReserveRegistry covers in the tree at `dir`: nobody, one
/// account's uid, or kUnknownWriter.
std::optional<uid_t> RegistryWriter(const std::string& dir);
/// The same as an account: none, or the package's account that could have. Fails (0x2A00) when the writer
/// cannot be told or is not a package's account.
bool FindRegistryWriter(const std::string& dir, std::optional<QUORUser>& writer);
/// GetPrivilegeFrom for the tree whose registry writer FindRegistryWriter has found already.
bool GetPrivilegeOfWriter(const PackagePaths& tree, const std::optional<QUORUser>& writer,
                          Json::Value& privilege);

/// Whom the members of a payload go to as they are unpacked.
struct PayloadOwner {
    /// They keep the owners that the archive gives them, as from root's tar; else they are uid's and gid's.
    bool asArchived = true;
    uid_t uid = 0;
    gid_t gid = 0;
    /// The owner of a device node could read and write a whole disk.
    bool refusesDevices = false;
};
/// Unpacks a payload for its owner. False on failure; the core error says so where a member cannot be given
/// to the owner.
using PayloadUnpacker = std::function<bool(const PayloadOwner&)>;

/// ReviseFileAttr for an archive of either origin. With `unpack`, the payload is unpacked once the account is
/// there, each member written with its owner, and is not walked again.
bool ReviseFileAttr(const std::string& pkg, const std::string& dir, bool onlyTopDir, Origin origin,
                    const PayloadUnpacker& unpack = {});

} // namespace Privilege
} // namespace QUORPackageTool
