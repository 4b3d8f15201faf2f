#pragma once

#include "quorpkg/workers/worker.h"
#include "util/file.h"
#include "workers/shared_names.h"

#include <json/value.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// The steps that several workers share. Each logs its own failure, with the message named here.
namespace QUORPackageTool::Resource {

inline int WorkerResult(bool succeeded)
{
    return succeeded ? kWorkerOk : kWorkerFailed;
}

/// Sets the core error of a missing or ill-typed member (0x4000) and gives kWorkerFailed.
int BadField(const char* file = __builtin_FILE(), int line = __builtin_LINE());

/// The member of a request or record, an empty array when there is none. The caller tests isArray().
Json::Value ListMember(const Json::Value& object, const std::string& key);

/// Starts the record's list `key` afresh, and gives it.
Json::Value& ResetList(Json::Value& own, const std::string& key);

/// The elements of an array that are strings and not empty.
std::vector<std::string> StringsOf(const Json::Value& list);

/// Makes a folder of root's with its parents, mode 0755, and leaves the message to the caller. Root's
/// services load what is published there, so each component of the absolute path is made or opened in turn
/// without following a link, and must be root's alone: owned by root and writable by nobody else. Sets
/// 0x3C00.
bool TryMakeSystemFolder(const std::string& dir);
/// The same with "Failed to create %s".
bool MakeSystemFolder(const std::string& dir);

/// ResolveRelPath against the payload. "ResolveRelPath failed, ...".
bool ResolvePayloadFile(const ActionInfo& info, const std::string& relPath, std::string& path);

/// The file of the payload that an entry names as "relpath". Nothing when that is no string, or when it is
/// refused: "Illegal path %s, ignore it".
std::optional<std::string> ResolveEntryFile(const ActionInfo& info, const Json::Value& entry);

/// Whether the path leads to something. "File is not exist %s, %m".
bool CheckExists(const std::string& path);

/// Opens what a resolved path leads to, if that still lies in the payload: the package may have put a link in
/// the way since. Copy from util::DescriptorPath of the result. Sets 0x900 and logs nothing.
util::UniqueFd OpenResolvedFile(const ActionInfo& info, const std::string& path);

/// Opens a resolved file of the payload that root may publish, run or obey: one that the package's account
/// cannot have changed (util::OpenRootOnlyFile). A maker keeps such a file root's with a "tool" rule of its
/// privilege, or by running as root. "Refused %s, the package's account may change it" with 0x900.
util::UniqueFd OpenTrustedFile(const ActionInfo& info, const std::string& path);
/// The content of such a file; the same message.
std::optional<std::string> ReadTrustedFile(const ActionInfo& info, const std::string& path);

/// Installs a copy of such a file as root's with this mode, in place of whatever is at `destination` (a link
/// there is replaced, not written through), so that nothing the package changes later reaches root. "Failed
/// to install %s".
bool PublishTrustedFile(const ActionInfo& info, const std::string& source, const std::string& destination,
                        mode_t mode = 0644);

/// Installs a copy of a resolved file of the payload, mode 0644, over what is at `destination`: for data that
/// speaks only for the package's own account. The file must still lie in the payload, so that a link put in
/// the way since leads nowhere else, and hold no more than kPackageFileLimit. "Failed to install %s".
bool InstallResolvedFile(const ActionInfo& info, const std::string& source, const std::string& destination);

struct PayloadCopy {
    /// Only files that the package's account cannot change (OpenTrustedFile), for what root runs or obeys.
    bool trusted = true;
    /// Names left out at any depth.
    std::vector<std::string> skipped;
};

/// Copies a folder of the payload into `destination` (made when missing, and merged into otherwise) as
/// root's, following no link: folders get 0755, files their mode less set-id bits and others' write access,
/// and links and other kinds are left out. "Refused %s, it leads out of the package" for a folder that leaves
/// the payload, "Refused %s, the package's account may change it" for an untrusted file, else "Failed to copy
/// %s to %s"; 0x900 with either refusal.
bool CopyPayloadFolder(const ActionInfo& info, const std::string& source, const std::string& destination,
                       const PayloadCopy& copy);

/// What a service of the system's, which runs as root, does with a path that root's copy of a fragment names.
enum class RootsUse {
    kReads,        ///< reads the file, as its configuration, its code or data
    kReadsMatches, ///< reads each file that a pattern in the last component matches, as glob(3) does
    kWrites,       ///< writes the file, and makes it where it is missing
    kBinds,        ///< makes a socket there, in place of the one that stands there
    kHandsOver,    ///< makes the folder, or takes the one there, for the service's own user
};

/// Why the service, through the absolute path, would take for `use` what someone other than root can change,
/// or where root does not keep such files; nothing when it would not. The path lies in one of `folders` and
/// in none of `trees`, which are the package's account's or will be made for it. It leads, following no link,
/// through folders of root's alone (owned by root, writable by nobody else) to a file of root's alone with
/// one name, or, where that is missing, to such a folder, in which nobody but root can make it; a socket
/// there may have any mode, a file to write may also be one of `servicesUser`'s, and a folder to hand over
/// must be one that `servicesUser` has been given already, as a folder of root's or another's would change
/// hands. A ".." component is refused, as it could lead back
/// from a link. The cause names the file or folder; logs nothing.
std::optional<std::string> FindNotRootsAlone(std::string_view path, RootsUse use,
                                             std::span<const char* const> folders,
                                             std::span<const std::string> trees, uid_t servicesUser = 0);

/// Saves a JSON file of the payload below `root` whole, keeping its owner and mode, and only there. Logs
/// nothing.
bool RewritePayloadJson(const std::string& root, const std::string& path, const Json::Value& value);

/// Asks syslog-ng to reload, without waiting. "Faild to reload syslog".
bool ReloadLogger();

/// Puts a link to `target` at `link`, in place of any file or link there. "Failed to unlink %s (%m)" with
/// 0xA200 or 0x3900, or "Failed to create link %s -> %s (%m)" with 0xC00.
bool ReplaceLink(const std::string& target, const std::string& link);

/// Whether a link may be made at `link`, leading to `target`; it logs why not.
using LinkGuard = std::function<bool(const std::string& link, const std::string& target)>;

/// Links what the array's glob patterns match under `root` into `linkDir` as `namePrefix` + file name, in
/// place of any file or link that is there, and appends each link to the array `links`. A pattern that
/// matches nothing stands for itself; matches that leave `root` are skipped, and so are the links that
/// `mayTake` refuses. "Failed to glob %s [%m]", or "Failed to create link to %s" with 0xA200, 0x3900 or
/// 0xC00.
bool LinkMatches(const std::string& root, const Json::Value& patterns, const std::string& linkDir,
                 Json::Value& links, const std::string& namePrefix = {}, const LinkGuard& mayTake = {});

/// Publishes, as PublishTrustedFile does, each file of the payload that the array's glob patterns match under
/// the name that the gate gives the kind's item of its file name, and appends each copy's path to the array
/// `copies`. A pattern that matches nothing publishes nothing; a file that is refused, or a name that the
/// gate refuses, ends the work, with its message, before any name is claimed. A file that the package's
/// account may change is named to the user in `resp` too.
bool PublishMatches(const ActionInfo& info, const Json::Value& patterns, SharedNames::Kind kind,
                    Json::Value& copies, WorkerResp& resp);

/// The item of a file name that a worker published for the package: the gate's, or an older library's, joins
/// the package's name and the item with one character. Nothing for a name of neither form.
std::optional<std::string> PublishedItem(const std::string& name, const std::string& package);

/// Whether the file or link is gone. Sets 0x3900 and leaves the message, and errno, to the caller.
bool UnlinkIfPresent(const std::string& path);

/// Removes a file or link and says whether one was removed. A missing one is no error; any other failure logs
/// "Failed to unlink %s (%m)" and sets 0x3900.
bool RemoveInstalledFile(const std::string& path);

/// Releases each text of the record's list `key` through `release`, which says whether what it names is gone.
/// What could not be released stays listed, for the next release, and the list goes once it is empty. Says
/// whether all went.
bool ReleaseEach(Json::Value& own, const std::string& key,
                 const std::function<bool(const std::string& entry)>& release);

/// Removes `prefix` + entry for each entry of the record's list `key` that `accept` lets through, then drops
/// the list. False (0x4000), with nothing changed, only when the list is not an array.
bool RemoveRecordedFiles(Json::Value& own, const std::string& key, const std::string& prefix = {},
                         const std::function<bool(const std::string& entry)>& accept = {});

/// The payload's folder, "/" and `relPath`, joined as text: a leading "/" does no harm, and nothing need
/// exist there. Says whether that stays inside the payload; `path` is set either way. Logs nothing.
bool JoinPayloadPath(const ActionInfo& info, const std::string& relPath, std::string& path);

/// Installs the file of each entry that ResolveEntryFile accepts and that ends in `suffix` under the name
/// that the gate gives the kind's item of its file name, and appends that name, in the kind's folder, to the
/// array `names`. Ends at the first failure, and at a name that the gate refuses, which leaves every name
/// unclaimed.
bool InstallEntryFiles(const ActionInfo& info, const Json::Value& entries, SharedNames::Kind kind,
                       Json::Value& names, std::string_view suffix = {});
/// Releases through the gate the item of each `prefix` + name of the record's list `key`, and drops the list;
/// what could not be removed stays listed, and fails. False (0x4000), with nothing changed, when the list is
/// no array.
bool RemoveEntryFiles(const ActionInfo& info, Json::Value& own, const std::string& key,
                      SharedNames::Kind kind, const std::string& prefix = {});

/// The ids of a package's user; root's for a package without one. "Failed to get uid/gid ...".
bool LookUpOwner(const std::string& user, uid_t& uid, gid_t& gid);

/// Locks a record of names that root alone keeps in `folder`, and reads it: an empty object where there is
/// none yet. Nothing (logged, 0x900) when it cannot be locked or is damaged: losing it would leave every name
/// unheld, free for the taking, and the packages' files behind for good.
std::optional<Json::Value> LockRecord(const char* folder, const char* file, const char* lockFile,
                                      util::UniqueFd& lock);

/// Who holds each name that workers take in a namespace of the system's (units, PAM services, TLS services,
/// databases, plug-ins), so that no package takes over or removes what another one holds there. The record is
/// root's alone and locked while the object lives, so that one object at a time is enough for a process; each
/// change is saved whole before the call returns.
class NameHolders {
public:
    enum class Holding {
        kNone, ///< nothing is recorded: the system's, or made before names were recorded
        kOwn,  ///< the package's
        kOther ///< another package's
    };

    /// Whether a name stands in the namespace, as whoever keeps it answers; nothing when it gave no answer.
    using Keeper = std::function<std::optional<bool>(const std::string& name)>;

    /// `kind` is the namespace, such as the worker's type, and `keeper` answers for the names that stand in
    /// it. Without a keeper, the caller asks before it makes a name, which it records once made. Logs and
    /// sets 0x900 when the record is unusable.
    explicit NameHolders(std::string kind, Keeper keeper = {});
    explicit operator bool() const { return lock_.Get() >= 0 && loaded_; }

    Holding Of(const std::string& name, const std::string& package) const;
    /// The package that holds the name; empty when none does.
    std::string HolderOf(const std::string& name) const;
    /// Records the package as the name's holder. Refused (0x2100, logged) while another package holds it, and
    /// where nobody does, when the keeper says that the name stands: it is the system's or another's.
    bool Claim(const std::string& name, const std::string& package);
    /// Records the package as the holder of a name that stands unrecorded, which an older library made for
    /// it: only while nobody holds it. The caller has the proof that the name is the package's.
    bool TakeUp(const std::string& name, const std::string& package);
    /// Drops the package's hold on the name and says whether nobody holds it now, as for a name that nobody
    /// held: only then may what the name stands for go.
    bool Leave(const std::string& name, const std::string& package);

private:
    bool Save();

    bool Record(const std::string& name, const std::string& package);
    // Of a name that someone holds: whether it is the package, else refused as another's.
    bool IsOwn(Holding holding, const std::string& name, const std::string& package) const;

    std::string kind_;
    Keeper keeper_;
    util::UniqueFd lock_;
    bool loaded_ = false;
    Json::Value record_;
};

/// Hands the request's "QUOR.API.Auth", when it has that member, to the web API, once the package holds each
/// of its settings' "type". A type that another package holds refuses the whole request, with nothing stored,
/// and is named to the user in `resp`.
bool StoreAuthSettings(const ActionInfo& info, const Json::Value& request, WorkerResp& resp);
/// Deletes the setting of each "type" in that member that no other package holds, and the login texts cached
/// from them.
void DeleteAuthSettings(const ActionInfo& info, const Json::Value& request);

} // namespace QUORPackageTool::Resource
