#include "privilege/privilege_support.h"

#include "core/roots_entries.h"
#include "quorpkg/files.h"
#include "util/json.h"
#include "util/log.h"

#include <quor/account.h>
#include <quor/error.h>

#include <cerrno>
#include <cstdio>

namespace QUORPackageTool::Privilege {

namespace {

// Root's alone: what a record names is deleted.
constexpr const char* kRecordFolder = QUORPackageCore::kMadeAccountsDir;
constexpr char kUser[] = "user";
constexpr char kGroup[] = "group";
constexpr char kUid[] = "uid";
// What the record of a stranger's package held before the install, null when there was none.
constexpr char kStrangersBefore[] = "strangers";

std::string RecordPath(const std::string& pkg)
{
    return std::string(kRecordFolder) + '/' + pkg;
}

Json::Value LoadRecord(const std::string& pkg)
{
    Json::Value record = util::LoadJsonFile(RecordPath(pkg)).value_or(Json::Value());
    return record.isObject() ? record : Json::Value(Json::objectValue);
}

bool IsMissingUser(const std::string& user)
{
    return QUORUserGetUGID(user, nullptr, nullptr) < 0 && QLIBCErrGet() == CoreError::kNoSuchUser;
}

bool IsMissingGroup(const std::string& group)
{
    return QUORGroupGetGID(group, nullptr) < 0 && QLIBCErrGet() == CoreError::kNoSuchGroup;
}

std::string StrangersRecordPath(const std::string& pkg)
{
    return std::string(QUORPackageCore::kStrangersAccountsDir) + '/' + pkg;
}

Json::Value LoadStrangersRecord(const std::string& pkg)
{
    return util::LoadJsonFile(StrangersRecordPath(pkg)).value_or(Json::Value());
}

// The user is kept with its id, which a user made later under the same name would not have. Null for the
// maker's package, which leaves no such record.
Json::Value StrangersRecordFor(const std::string& user, Origin origin)
{
    uid_t uid = 0;
    if (origin == Origin::Maker || QUORUserGetUGID(user, &uid, nullptr) < 0) {
        return {};
    }
    Json::Value record;
    record[kUser] = user;
    record[kUid] = static_cast<Json::UInt64>(uid);
    return record;
}

bool SaveStrangersRecord(const std::string& pkg, const Json::Value& record)
{
    const std::string path = StrangersRecordPath(pkg);
    if (record.isNull()) {
        return std::remove(path.c_str()) == 0 || errno == ENOENT;
    }
    return QUORPackageCore::MakeDirectory(QUORPackageCore::kStrangersAccountsDir, 0700) &&
           util::SaveJsonFile(path, record, 0600);
}

bool NoteTakenUp(const std::string& pkg, const std::string& user, Origin origin)
{
    const Json::Value record = StrangersRecordFor(user, origin);
    return (origin == Origin::Maker || !record.isNull()) && SaveStrangersRecord(pkg, record);
}

bool DeleteMadeAccounts(const std::string& pkg, const Json::Value& record)
{
    const std::string user = util::AsString(util::Member(record, kUser)).value_or("");
    const std::string group = util::AsString(util::Member(record, kGroup)).value_or("");
    if ((!user.empty() || !group.empty()) && QUORLocalAccountUserDeleteForPkg(user, group) < 0) {
        PKG_LOG_CORE(LOG_ERR, "Failed to delete the accounts made, pkg=[%s] user=[%s] group=[%s]",
                     pkg.c_str(), user.c_str(), group.c_str());
        return false;
    }
    return true;
}

} // namespace

bool PrepareAccountForPackage(const std::string& pkg, const std::string& user, const std::string& group,
                              const std::string& home, Origin origin)
{
    // Written before the account is made and the stranger's record changed, so that what undoes an install
    // killed in between knows both. A record that stands already is an earlier install's that did not finish,
    // and holds what was there before it.
    Json::Value record = LoadRecord(pkg);
    const Json::Value before = record;
    const bool missingUser = IsMissingUser(user);
    if (missingUser) {
        record[kUser] = user;
    }
    if (IsMissingGroup(group)) {
        record[kGroup] = group;
    }
    // Compared as text: a number read back from the file has another type than the id that is written.
    if (const Json::Value strangers = LoadStrangersRecord(pkg);
        !record.isMember(kStrangersBefore) &&
        (missingUser ||
         util::ToCompactJson(strangers) != util::ToCompactJson(StrangersRecordFor(user, origin)))) {
        record[kStrangersBefore] = strangers;
    }
    if (record != before && (!QUORPackageCore::MakeDirectory(kRecordFolder, 0700) ||
                             !util::SaveJsonFile(RecordPath(pkg), record, 0600))) {
        PKG_LOG(LOG_ERR, "Failed to record the accounts to make, pkg=[%s] path=[%s] msg=[%m]", pkg.c_str(),
                RecordPath(pkg).c_str());
        return CORE_FAIL(CoreError::kAttributeFailed);
    }
    if (QUORLocalAccountUserPrepareForPkg(user, group, home) < 0) {
        return false;
    }
    if (!NoteTakenUp(pkg, user, origin)) {
        PKG_LOG(LOG_ERR, "Failed to record whose package has the account, pkg=[%s] path=[%s] msg=[%m]",
                pkg.c_str(), StrangersRecordPath(pkg).c_str());
        return CORE_FAIL(CoreError::kAttributeFailed);
    }
    return true;
}

bool HadStrangersPackage(const std::string& pkg, const std::string& user)
{
    const Json::Value record = LoadStrangersRecord(pkg);
    if (util::Member(record, kUser) != user) {
        return false;
    }
    const Json::Value& recorded = util::Member(record, kUid);
    uid_t uid = 0;
    if (QUORUserGetUGID(user, &uid, nullptr) < 0) {
        return QLIBCErrGet() == CoreError::kNoSuchUser;
    }
    return recorded.isUInt64() && recorded.asUInt64() == uid;
}

void KeepMadeAccounts(const std::string& pkg)
{
    const std::string path = RecordPath(pkg);
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
        PKG_LOG(LOG_ERR, "Failed to forget the accounts made, pkg=[%s] path=[%s] msg=[%m]", pkg.c_str(),
                path.c_str());
    }
}

bool RemoveMadeAccounts(const std::string& pkg)
{
    const Json::Value record = LoadRecord(pkg);
    if (record.empty()) {
        return true;
    }
    if (!DeleteMadeAccounts(pkg, record)) {
        return false;
    }
    KeepMadeAccounts(pkg);
    return true;
}

bool UndoMadeAccounts(const std::string& pkg)
{
    const Json::Value record = LoadRecord(pkg);
    if (record.empty()) {
        return true;
    }
    // The record goes last, so that an undo that is killed is done again.
    if (!DeleteMadeAccounts(pkg, record)) {
        return false;
    }
    if (record.isMember(kStrangersBefore) && !SaveStrangersRecord(pkg, record[kStrangersBefore])) {
        PKG_LOG(LOG_ERR, "Failed to restore whose package had the account, pkg=[%s] path=[%s] msg=[%m]",
                pkg.c_str(), StrangersRecordPath(pkg).c_str());
        return false;
    }
    KeepMadeAccounts(pkg);
    return true;
}

} // namespace QUORPackageTool::Privilege
