#include "quorpkg/workers/data_share.h"

#include "quorpkg/package_info.h"
#include "quorpkg/resource.h"
#include "quorpkg/tool.h"
#include "tool/package_origin.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"
#include "workers/shared_names.h"
#include "workers/strangers_requests.h"
#include "workers/worker_support.h"

#include <quor/account.h>
#include <quor/event_log.h>
#include <quor/file.h>
#include <quor/fileop.h>
#include <quor/share.h>
#include <quor/volume.h>

#include <algorithm>
#include <unistd.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kShares[] = "shares";
constexpr char kName[] = "name";
constexpr char kTarget[] = "target";
constexpr char kCreated[] = "created";
constexpr char kMade[] = "made";

constexpr std::uint32_t kEventShareCreated = 0x13700009;

using Names = std::vector<std::string>;

Names KnownAccounts(const Json::Value& permission, const char* key)
{
    Names accounts;
    for (const std::string& name : StringsOf(util::Member(permission, key))) {
        if (std::string realName; QLIBUserRealNameGet(name, realName) >= 0) {
            accounts.push_back(std::move(realName));
        }
    }
    return accounts;
}

// The accounts that one share entry grants access to.
struct AclLists {
    explicit AclLists(const Json::Value& permission)
        : rwUsers(KnownAccounts(permission, "rw")), roUsers(KnownAccounts(permission, "ro")),
          rwGroups(KnownAccounts(permission, "group_rw")), roGroups(KnownAccounts(permission, "group_ro"))
    {
    }

    bool Empty() const { return rwUsers.empty() && roUsers.empty() && rwGroups.empty() && roGroups.empty(); }

    Names rwUsers;
    Names roUsers;
    Names rwGroups;
    Names roGroups;
};

// One comma-separated permission list of a share. Letter case does not tell accounts apart.
class AccountList {
public:
    explicit AccountList(const std::string& text) : names_(util::Split(text, ",")) {}

    void Add(const std::string& name)
    {
        if (Find(name) == names_.end()) {
            names_.push_back(name);
        }
    }

    void Remove(const std::string& name)
    {
        if (const auto found = Find(name); found != names_.end()) {
            names_.erase(found);
        }
    }

    std::string Text() const
    {
        std::string text = util::Join(names_, ",");
        text.erase(0, text.find_first_not_of(','));
        return text;
    }

private:
    Names::iterator Find(const std::string& name)
    {
        return std::ranges::find_if(names_,
                                    [&](const auto& listed) { return util::EqualsIgnoreCase(listed, name); });
    }

    Names names_;
};

void SetAclEntries(const QUORShare& share, const AclLists& acl)
{
    const auto set = [&](const Names& accounts, QUORAclAccount kind, QUORAclPermission permission) {
        for (const std::string& account : accounts) {
            if (QUORShareSetAcl(share, kind, account, permission) < 0) {
                PKG_LOG_CORE(LOG_ERR, "Failed to set ACL of %s for %s", share.name.c_str(), account.c_str());
            }
        }
    };
    set(acl.rwUsers, QUORAclAccount::User, QUORAclPermission::ReadWrite);
    set(acl.roUsers, QUORAclAccount::User, QUORAclPermission::ReadOnly);
    set(acl.rwGroups, QUORAclAccount::Group, QUORAclPermission::ReadWrite);
    set(acl.roGroups, QUORAclAccount::Group, QUORAclPermission::ReadOnly);
}

void UpdatePermissionLists(QUORShare& share, const AclLists& acl)
{
    const QUORSharePrivLists lists = QLIBSharePrivListGet(share);
    AccountList noAccess(lists.noAccess);
    AccountList readWrite(lists.readWrite);
    AccountList readOnly(lists.readOnly);

    const auto move = [&](const Names& accounts, const char* prefix, AccountList& from, AccountList& to) {
        for (const std::string& account : accounts) {
            noAccess.Remove(prefix + account);
            from.Remove(prefix + account);
            to.Add(prefix + account);
        }
    };
    // Read-only comes last, so that it wins for an account that is named in both.
    move(acl.rwUsers, "", readOnly, readWrite);
    move(acl.roUsers, "", readWrite, readOnly);
    move(acl.rwGroups, "@", readOnly, readWrite);
    move(acl.roGroups, "@", readWrite, readOnly);

    QLIBSharePrivListSet(share, {noAccess.Text(), readWrite.Text(), readOnly.Text()});
    if (QUORShareUpdate(share) < 0) {
        PKG_LOG_CORE(LOG_ERR, "Failed to update permission of %s", share.name.c_str());
    }
}

void GrantAccess(QUORShare& share, const AclLists& acl)
{
    if (acl.Empty()) {
        return;
    }
    const bool aclMode = QLIBShareIsWinShareGet(share);
    if (aclMode) {
        SetAclEntries(share, acl);
    }
    if (!aclMode || !QLIBShareIsSkipSmbPermGet(share)) {
        UpdatePermissionLists(share, acl);
    }
}

// A share lies beside its package, unless that is on the system partition.
bool ChooseVolume(const std::string& pkg, const std::string& name, std::string& volume)
{
    int option = 0;
    if (PackageInfo info;
        !PMSLoadPKGInfoFile(PackagePaths::Installed(pkg).Dir(), info, nullptr, InfoMask::kAll)) {
        PKG_LOG_CORE(LOG_ERR, "PMSLoadPKGInfoFile failed");
    } else if (PMSGetIntallOnColdStorage(info)) {
        option = kVolumeWithColdStorage;
    }
    return (PMSGetPackageVol(pkg, volume) && volume != kSystemInstallPath) ||
           QUORVolumeServiceVolumeDecideWithVolInfoOpt(name, volume, option) > 0;
}

enum class Creation {
    kMade,
    kExisted,
    kTaken, ///< a folder, file or link that is no share stands in the share's place
    kFailed
};

// The platform makes a share over a folder that stands in its place, which holds the data of whoever put it
// there: only the folder of a share that the package made before, and the administrator has deleted since,
// is the package's. One whose name differs only in case is another's, as the file services tell none apart.
Creation CreateShare(const std::string& pkg, const std::string& name, bool copyOnWrite, bool madeBefore)
{
    std::string volume;
    std::string parent;
    if (!ChooseVolume(pkg, name, volume) || QUORShareBinPathGet(volume, parent) < 0) {
        PKG_LOG_CORE(LOG_ERR, "Failed to place %s", name.c_str());
        return Creation::kFailed;
    }
    const std::string path = parent + "/" + name;
    const bool twin =
        std::ranges::any_of(util::ListDirectory(parent).value_or(Names()), [&](const auto& entry) {
            return entry != name && util::EqualsIgnoreCase(entry, name);
        });
    if (twin || (util::IsPresent(path) && !(madeBefore && util::IsRealDirectory(path)))) {
        PKG_LOG(LOG_ERR, "Failed to create %s, path=[%s] is no share of the package's", name.c_str(),
                path.c_str());
        return Creation::kTaken;
    }
    if (QUORShareDefaultShareCreate(name, path, {.noDataCow = !copyOnWrite}) == 0) {
        QUORLogSet1(kEventCategoryPackage, kEventLevelInfo, kEventShareCreated, name, pkg, "", "");
        return Creation::kMade;
    }
    if (QLIBCErrGet() == CoreError::kShareExists) {
        return Creation::kExisted;
    }
    PKG_LOG_CORE(LOG_ERR, "Failed to create %s", name.c_str());
    return Creation::kFailed;
}

bool GetShare(const std::string& name, QUORShare& share)
{
    if (QUORShareGet(name, share) != 0) {
        PKG_LOG_CORE(LOG_ERR, "Failed to get %s", name.c_str());
        return false;
    }
    return true;
}

bool CheckAccessible(const QUORShare& share, WorkerResp& resp)
{
    if (QLIBShareIsAccessible(share.name)) {
        return true;
    }
    if (QLIBShareIsEncryptedGet(share)) {
        resp.SetI18NErrMsg("pkgmgr:share_is_encrypted", "%s", share.name.c_str());
    }
    PKG_LOG(LOG_ERR, "%s is not accessible", share.name.c_str());
    return false;
}

// The shares that the package has created, which are its own whoever signed it.
class MadeShares {
public:
    explicit MadeShares(Json::Value& own) : own_(own) {}

    bool Has(const std::string& name) const
    {
        return std::ranges::any_of(util::IfArray(util::Member(own_, kMade)),
                                   [&](const Json::Value& made) { return made == name; });
    }

    void Add(const std::string& name)
    {
        if (!Has(name)) {
            util::MakeArray(own_[kMade]).append(name);
        }
    }

private:
    Json::Value& own_;
};

bool RefuseShare(const std::string& pkg, const std::string& name, const char* whose, WorkerResp& resp)
{
    PKG_LOG(LOG_ERR, "Failed to set up %s, %s, pkg=[%s]", name.c_str(), whose, pkg.c_str());
    resp.SetI18NErrMsg("pkgmgr:share_is_taken", "%s", name.c_str());
    return false;
}

// Whether the gate holds the share as the package's: one that it made, also before the gate kept shares.
bool IsOwnShare(const std::string& pkg, const std::string& name, const MadeShares& made)
{
    return SharedNames::Holds(SharedNames::kDataShare, pkg, name) ||
           (made.Has(name) && SharedNames::Adopt(SharedNames::kDataShare, pkg, name,
                                                 *SharedNames::Encode(SharedNames::kDataShare, pkg, name)));
}

// A share that exists and is not the package's: another package's, also one removed since, whose account
// may hold rights there and have filled it, is no other's to take; the system's the maker's package may adopt
// with its access as the administrator set it, but a stranger's may not.
bool MayAdopt(const std::string& pkg, const std::string& name, const MadeShares& made, WorkerResp& resp)
{
    if (IsOwnShare(pkg, name, made)) {
        return true;
    }
    if (SharedNames::HeldByOther(SharedNames::kDataShare, pkg, name)) {
        return RefuseShare(pkg, name, "another package made it", resp);
    }
    return !IsStrangersPackage(pkg) ||
           RefuseShare(pkg, name, "a non-quorvane package adopts no existing share", resp);
}

// Held before it is made, so that the gate knows it as the package's from the first moment.
bool MakeShare(const std::string& pkg, const std::string& name, const Json::Value& entry, MadeShares& made,
               WorkerResp& resp)
{
    const bool madeBefore = made.Has(name) || SharedNames::Holds(SharedNames::kDataShare, pkg, name);
    if (!SharedNames::Claim(SharedNames::kDataShare, pkg, name)) {
        return RefuseShare(pkg, name, "another package made it", resp);
    }
    const Creation creation = CreateShare(pkg, name, util::BoolMember(entry, "cow", true), madeBefore);
    if (creation == Creation::kMade) {
        made.Add(name);
        return true;
    }
    // What the package held before stays its own.
    if (!madeBefore) {
        SharedNames::Release(SharedNames::kDataShare, pkg, name);
    }
    if (creation == Creation::kTaken) {
        return RefuseShare(pkg, name, "what stands in its place is no share of the package's", resp);
    }
    return creation == Creation::kExisted && MayAdopt(pkg, name, made, resp);
}

// The shares of the users' home folders, which the system makes once one is asked for, and those that the
// file-sharing protocol keeps for itself, whose names end in '$'.
constexpr std::string_view kSystemsShares[] = {"homes", "home", "ipc$", "admin$", "print$"};

// The protocol's own shares, which a client reaches for its own purposes, are no package's.
bool IsProtocolsShare(const std::string& name)
{
    const std::string lower = util::ToLower(name);
    return lower.ends_with('$') && std::ranges::find(kSystemsShares, lower) != std::end(kSystemsShares);
}

// A share outlasts its package, so a stranger's package that named one after another package, or one that the
// system makes later, would keep that name from it for good. Shares are told apart whatever their case. A
// trailing '$' marks an administrative or hidden share to the protocol, which the system makes.
bool MayNameShare(const std::string& pkg, const std::string& name)
{
    const std::string lower = util::ToLower(name);
    return !lower.ends_with('$') && std::ranges::find(kSystemsShares, lower) == std::end(kSystemsShares) &&
           IsOwnOrNoPackagesName(util::ToLower(pkg), lower);
}

// What the user is told of a share that the package may not name: the share, the rule, and what to do.
std::string ShareCause(const std::string& name, const std::string& rule)
{
    return "the share \"" + name + "\" in data-share of conf/resource: " + rule;
}

} // namespace

std::optional<RefusedRequest> RefusedShare(const std::string& pkg, const Json::Value& request, bool strangers)
{
    for (const Json::Value& entry : util::IfArray(util::Member(request, kShares))) {
        const Json::Value& named = util::Member(entry, kName);
        // A name that a wizard's answer fills in is judged once it is known, as the share is set up.
        if (!named.isString() || !util::IsPlainName(named.asString()) ||
            named.asString().find("{{") != std::string::npos) {
            continue;
        }
        const std::string name = named.asString();
        if (IsProtocolsShare(name)) {
            return RefusedRequest{"pkgmgr:share_is_taken", name,
                                  ShareCause(name, "the file-sharing protocol keeps it for itself; name "
                                                   "another share")};
        }
        if (SharedNames::HeldByOther(SharedNames::kDataShare, pkg, name)) {
            return RefusedRequest{
                "pkgmgr:share_is_taken", name,
                ShareCause(name, "another package made it, also if it is gone since, and it stays that "
                                 "package's with the data in it; name another share")};
        }
        QUORShare share;
        if (strangers && QUORShareGet(name, share) != 0 && QLIBCErrGet() == CoreError::kNoSuchShare &&
            !MayNameShare(pkg, name)) {
            const std::string cause = ShareCause(
                name, "a package that the maker did not sign names a share after itself, as \"" + pkg +
                          "\", or with a name that no package can have, that is not the "
                          "system's and that does not end in '$'");
            return RefusedRequest{"pkgmgr:setting_is_refused", cause, cause, "rename the share so"};
        }
    }
    return std::nullopt;
}

namespace {

bool SetUpShare(const std::string& pkg, const std::string& name, const Json::Value& entry, MadeShares& made,
                WorkerResp& resp)
{
    QUORShare share;
    if (IsProtocolsShare(name)) {
        return RefuseShare(pkg, name, "the file-sharing protocol keeps it for itself", resp);
    }
    if (QUORShareGet(name, share) == 0) {
        if (!MayAdopt(pkg, name, made, resp) || !CheckAccessible(share, resp)) {
            return false;
        }
    } else if (QLIBCErrGet() != CoreError::kNoSuchShare) {
        PKG_LOG_CORE(LOG_ERR, "Failed to check existence of %s", name.c_str());
        return false;
    } else if (IsStrangersPackage(pkg) && !MayNameShare(pkg, name)) {
        return RefuseShare(
            pkg, name,
            "a non-quorvane package names a share after itself, or with a name that no package can "
            "have, that is not the system's and that does not end in '$'",
            resp);
    } else if (!MakeShare(pkg, name, entry, made, resp) || !GetShare(name, share)) {
        return false;
    }
    GrantAccess(share, AclLists(util::Member(entry, "permission")));
    return true;
}

bool RepairLink(const std::string& pkg, const std::string& name)
{
    const std::string dir = PackagePaths::Installed(pkg).File("shares/");
    const std::string link = dir + name;
    if (QLIBCFileExist(link)) {
        return true;
    }
    QUORShare share;
    if (!GetShare(name, share)) {
        return false;
    }
    if (QUORFSMkdirP(dir, kKeepOwner, kKeepGroup, 0755) < 0) {
        PKG_LOG(LOG_ERR, "Failed to make directory, path=[%s] err=[%m]", dir.c_str());
        return false;
    }
    unlink(link.c_str());
    if (symlink(share.path.c_str(), link.c_str()) < 0) {
        PKG_LOG(LOG_ERR, "Failed to link share directory, path=[%s] err=[%m]", dir.c_str());
        return false;
    }
    return true;
}

// The name goes into paths that root unlinks and links.
bool CheckNames(const std::string& pkg, const Json::Value& target)
{
    if (target == "") {
        return CORE_FAIL(CoreError::kBadShareName);
    }
    if (!target.isString() || !util::IsPlainName(target.asString())) {
        return CORE_FAIL(CoreError::kBadField);
    }
    return !pkg.empty() || CORE_FAIL(CoreError::kBadArgument);
}

bool AcquireShare(const std::string& pkg, const Json::Value& entry, Json::Value& owned, MadeShares& made,
                  WorkerResp& resp)
{
    const bool handedOver = util::Member(owned, kName).isString();
    if (handedOver) {
        Json::Value name;
        owned.removeMember(kName, &name);
        owned[kTarget] = name;
    }
    if (!CheckNames(pkg, util::Member(owned, kTarget))) {
        return false;
    }
    const std::string name = owned[kTarget].asString();
    if (handedOver || !util::BoolMember(entry, "once") || !util::BoolMember(owned, kCreated)) {
        if (!SetUpShare(pkg, name, entry, made, resp)) {
            return false;
        }
        owned[kCreated] = true;
    }
    return RepairLink(pkg, name);
}

// The folders hold the user's data, and other packages may share them: nothing is taken back, and the gate
// keeps each name its maker's.
int KeepShares()
{
    return kWorkerOk;
}

} // namespace

int DataShareRecorder::Acquire(const ActionInfo&, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    const Json::Value entries = ListMember(request, kShares);
    if (!entries.isArray()) {
        return BadField();
    }
    Json::Value& owned = util::MakeArray(util::MakeObject(own)[kShares]);
    owned.resize(entries.size());

    for (Json::ArrayIndex i = 0; i < entries.size(); ++i) {
        if (!util::HasMember(entries[i], kName)) {
            continue;
        }
        // An empty name has an error of its own, when the folder is set up.
        const Json::Value& name = entries[i][kName];
        if (!name.isString() || (name != "" && !util::IsPlainName(name.asString()))) {
            return BadField();
        }
        util::MakeObject(owned[i])[kName] = name;
        owned[i][kCreated] = false;
    }
    return kWorkerOk;
}

int DataShare::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp)
{
    const Json::Value entries = ListMember(request, kShares);
    if (!entries.isArray() || !util::Member(own, kShares).isArray()) {
        return BadField();
    }
    Json::Value& owned = own[kShares];
    MadeShares made(own);

    for (Json::ArrayIndex i = 0; i < entries.size(); ++i) {
        if (!owned.isValidIndex(i)) {
            PKG_LOG(LOG_ERR, "Invalid index %zd for %s", static_cast<ssize_t>(i), info.GetPkgName().c_str());
            break;
        }
        if (!AcquireShare(info.GetPkgName(), entries[i], owned[i], made, resp)) {
            return kWorkerFailed;
        }
    }
    return kWorkerOk;
}

DataShareRecorder::~DataShareRecorder() = default;

DataShare::~DataShare() = default;

int DataShareRecorder::Rollback(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&)
{
    return KeepShares();
}

int DataShareRecorder::Release(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&)
{
    return KeepShares();
}

int DataShare::Rollback(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&)
{
    return KeepShares();
}

int DataShare::Release(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&)
{
    return KeepShares();
}

} // namespace QUORPackageTool::Resource
