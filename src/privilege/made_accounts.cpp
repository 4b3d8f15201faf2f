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

} // namespace

bool PrepareAccountForPackage(const std::string& pkg, const std::string& user, const std::string& group,
                              const std::string& home)
{
    // Written before the account is made, so that an install killed in between still knows it.
    Json::Value record = LoadRecord(pkg);
    const Json::Value before = record;
    if (IsMissingUser(user)) {
        record[kUser] = user;
    }
    if (IsMissingGroup(group)) {
        record[kGroup] = group;
    }
    if (record != before && (!QUORPackageCore::MakeDirectory(kRecordFolder, 0700) ||
                             !util::SaveJsonFile(RecordPath(pkg), record, 0600))) {
        PKG_LOG(LOG_ERR, "Failed to record the accounts to make, pkg=[%s] path=[%s] msg=[%m]", pkg.c_str(),
                RecordPath(pkg).c_str());
        return CORE_FAIL(CoreError::kAttributeFailed);
    }
    return QUORLocalAccountUserPrepareForPkg(user, group, home) == 0;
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
    const std::string user = util::AsString(util::Member(record, kUser)).value_or("");
    const std::string group = util::AsString(util::Member(record, kGroup)).value_or("");
    if (QUORLocalAccountUserDeleteForPkg(user, group) < 0) {
        PKG_LOG_CORE(LOG_ERR, "Failed to delete the accounts made, pkg=[%s] user=[%s] group=[%s]",
                     pkg.c_str(), user.c_str(), group.c_str());
        return false;
    }
    KeepMadeAccounts(pkg);
    return true;
}

} // namespace QUORPackageTool::Privilege
