#include <quor/account.h>

#include "support.h"

#include <quor/error.h>

#include <json/value.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <shadow.h>
#include <sstream>

namespace {

constexpr char kUserFile[] = "/etc/passwd";
constexpr char kGroupFile[] = "/etc/group";

constexpr id_t kFirstRegularId = 1000;
constexpr id_t kNobodyId = 65534;
constexpr id_t kFirstPackageId = 100000;
constexpr std::size_t kMaxNameLength = 255;

// Root's record of the highest user and group ids that were ever given to a package.
constexpr char kIdRecord[] = "package_ids";
constexpr char kUserIds[] = "uid";
constexpr char kGroupIds[] = "gid";

using Row = std::vector<std::string>;

// The columns of both files.
constexpr std::size_t kName = 0;
constexpr std::size_t kId = 2;
constexpr std::size_t kPrimaryGid = 3;
constexpr std::size_t kMembers = 3;
constexpr std::size_t kHome = 5;

Row Split(const std::string& text, char separator)
{
    Row fields;
    std::istringstream stream(text + separator);
    for (std::string field; std::getline(stream, field, separator);) {
        fields.push_back(field);
    }
    return fields;
}

std::string Join(const Row& fields, char separator)
{
    std::string text;
    for (const std::string& field : fields) {
        text.append(field).push_back(separator);
    }
    return text.substr(0, text.size() - 1);
}

id_t ToId(const std::string& text)
{
    return static_cast<id_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// One of the two account files. Lines that are no account are kept as they are.
class Table {
public:
    explicit Table(const char* path) : path_(path)
    {
        const auto text = platform::ReadText(path);
        loaded_ = text.has_value();
        std::istringstream stream(text.value_or(""));
        for (std::string line; std::getline(stream, line);) {
            rows_.push_back(Split(line, ':'));
        }
    }

    bool IsLoaded() const { return loaded_; }

    Row* Find(const std::string& value, int errorWhenMissing, std::size_t column = kName)
    {
        const auto row =
            std::ranges::find_if(rows_, [&](const Row& r) { return IsAccount(r) && r[column] == value; });
        if (row != rows_.end()) {
            return &*row;
        }
        if (loaded_) {
            QLIBC_SET_ERROR(errorWhenMissing);
        }
        return nullptr;
    }

    // One above all that exist.
    id_t NextPackageId() const
    {
        id_t next = kFirstPackageId;
        for (const Row& row : rows_) {
            if (IsAccount(row) && ToId(row[kId]) < 2 * kFirstPackageId) {
                next = std::max(next, ToId(row[kId]) + 1);
            }
        }
        return next;
    }

    bool Add(Row row)
    {
        rows_.push_back(std::move(row));
        return Save();
    }

    void Remove(const Row* row) { rows_.erase(rows_.begin() + (row - rows_.data())); }

    bool IsPrimaryGroupOfAnyone(const std::string& gid) const
    {
        return std::ranges::any_of(rows_,
                                   [&](const Row& r) { return IsAccount(r) && r[kPrimaryGid] == gid; });
    }

    // Takes the user off the member list of every group.
    void DropMember(const std::string& user)
    {
        for (Row& row : rows_) {
            if (IsAccount(row)) {
                Row members = Split(row[kMembers], ',');
                if (std::erase(members, user) > 0) {
                    row[kMembers] = Join(members, ',');
                }
            }
        }
    }

    bool Save() const
    {
        std::string text;
        for (const Row& row : rows_) {
            text.append(Join(row, ':')).push_back('\n');
        }
        return platform::ReplaceText(path_, text);
    }

private:
    static bool IsAccount(const Row& row) { return row.size() > kMembers; }

    const char* path_;
    bool loaded_;
    std::vector<Row> rows_;
};

std::mutex accountThreads;

// The lock that every account tool of the system takes. It is the process's, so that another thread would
// fail to take it, or release it for the holder: the threads take turns first.
class AccountLock {
public:
    AccountLock() : turn_(accountThreads), held_(lckpwdf() == 0)
    {
        if (!held_) {
            QLIBC_SET_ERROR(CoreError::kAccessDenied);
        }
    }
    AccountLock(const AccountLock&) = delete;
    AccountLock& operator=(const AccountLock&) = delete;
    ~AccountLock()
    {
        if (held_) {
            ulckpwdf();
        }
    }

    explicit operator bool() const { return held_; }

private:
    std::lock_guard<std::mutex> turn_;
    bool held_;
};

// A removed package's files outlive its account, which the administrator may delete: an id that a file may
// still carry is never given again. So the next id lies above all that exist and above the highest that was
// ever given, which is on disk before any file can carry it.
std::optional<std::string> ReserveId(const char* kind, const Table& table)
{
    std::optional<id_t> reserved;
    const bool saved = platform::UpdateState(kIdRecord, [&](Json::Value& record) {
        if (record.isNull()) {
            record = Json::objectValue;
        }
        // A record that cannot be read tells nothing of what was given.
        if (!record.isObject() || !(record[kind].isNull() || record[kind].isUInt())) {
            return;
        }
        reserved = std::max<id_t>(table.NextPackageId(), record.get(kind, 0).asUInt() + 1);
        record[kind] = *reserved;
    });
    if (!saved || !reserved) {
        QLIBC_SET_ERROR(CoreError::kWriteFailed);
        return std::nullopt;
    }
    return std::to_string(*reserved);
}

bool FitsInField(const std::string& text)
{
    return std::ranges::none_of(text, [](unsigned char c) { return c < ' ' || c == ':'; });
}

// Refuses what would break the files, or be read by a tool as an option or a numeric id.
bool IsValidName(const std::string& name)
{
    return name.find_first_not_of("0123456789.") != std::string::npos && name.size() <= kMaxNameLength &&
           FitsInField(name) && name.find_first_of(" ,/") == std::string::npos &&
           name.find_first_of("-+#") != 0;
}

int BadArgument()
{
    QLIBC_SET_ERROR(CoreError::kBadArgument);
    return -1;
}

std::optional<std::string> PrepareGroup(const std::string& group)
{
    Table groups(kGroupFile);
    if (const Row* row = groups.Find(group, CoreError::kNoSuchGroup)) {
        return (*row)[kId];
    }
    const auto gid = groups.IsLoaded() ? ReserveId(kGroupIds, groups) : std::nullopt;
    return gid && groups.Add({group, "*", *gid, ""}) ? gid : std::nullopt;
}

bool PrepareUser(const std::string& user, const std::string& gid, const std::string& home)
{
    Table users(kUserFile);
    Row* row = users.Find(user, CoreError::kNoSuchUser);
    if (!row) {
        const auto uid = users.IsLoaded() ? ReserveId(kUserIds, users) : std::nullopt;
        return uid && users.Add({user, "*", *uid, gid, "", home, "/usr/sbin/nologin"});
    }
    // A new version of a package may name another group.
    if (ToId((*row)[kId]) >= kFirstPackageId && (*row)[kPrimaryGid] != gid) {
        (*row)[kPrimaryGid] = gid;
        return users.Save();
    }
    return true;
}

bool IsPackageId(const std::string& id)
{
    return ToId(id) >= kFirstPackageId;
}

// What the system made for a person or for itself is not a package's to remove.
bool DeleteUser(const std::string& user)
{
    Table users(kUserFile);
    const Row* row = users.Find(user, CoreError::kNoSuchUser);
    if (!row) {
        return users.IsLoaded();
    }
    if (!IsPackageId((*row)[kId])) {
        QLIBC_SET_ERROR(CoreError::kAccessDenied);
        return false;
    }
    users.Remove(row);
    Table groups(kGroupFile);
    if (!groups.IsLoaded()) {
        return false;
    }
    groups.DropMember(user);
    return groups.Save() && users.Save();
}

bool DeleteGroup(const std::string& group)
{
    Table groups(kGroupFile);
    const Row* row = groups.Find(group, CoreError::kNoSuchGroup);
    if (!row) {
        return groups.IsLoaded();
    }
    const Table users(kUserFile);
    if (!IsPackageId((*row)[kId]) || !users.IsLoaded() || users.IsPrimaryGroupOfAnyone((*row)[kId])) {
        QLIBC_SET_ERROR(CoreError::kAccessDenied);
        return false;
    }
    groups.Remove(row);
    return groups.Save();
}

int GetUser(std::size_t column, const std::string& value, QUORUser& record)
{
    Table users(kUserFile);
    const Row* row = users.Find(value, CoreError::kNoSuchUser, column);
    if (!row) {
        return -1;
    }
    record = {(*row)[kName], row->size() > kHome ? (*row)[kHome] : ""};
    return 0;
}

} // namespace

int QUORUserGet(const std::string& user, QUORUser& record)
{
    return GetUser(kName, user, record);
}

int QUORUserGetByUID(uid_t uid, QUORUser& record)
{
    return GetUser(kId, std::to_string(uid), record);
}

int QUORUserGetUGID(const std::string& user, uid_t* uid, gid_t* gid)
{
    Table users(kUserFile);
    const Row* row = users.Find(user, CoreError::kNoSuchUser);
    if (!row) {
        return -1;
    }
    if (uid) {
        *uid = ToId((*row)[kId]);
    }
    if (gid) {
        *gid = ToId((*row)[kPrimaryGid]);
    }
    return 0;
}

int QUORGroupGet(const std::string& group, QUORGroup& record)
{
    Table groups(kGroupFile);
    const Row* row = groups.Find(group, CoreError::kNoSuchGroup);
    if (!row) {
        return -1;
    }
    record = {group, ToId((*row)[kId]), Split((*row)[kMembers], ',')};
    std::erase(record.members, "");
    return 0;
}

int QUORGroupGetGID(const std::string& group, gid_t* gid)
{
    QUORGroup record;
    if (QUORGroupGet(group, record) < 0) {
        return -1;
    }
    if (gid) {
        *gid = record.gid;
    }
    return 0;
}

bool QUORUserIsReserved(const std::string& user, uid_t uid)
{
    return uid < kFirstRegularId || uid == kNobodyId || user == "root" || user == "admin";
}

bool QUORGroupIsReserved(const std::string& group, gid_t gid)
{
    return gid == 0 || group == "root" || group == "system" || group == "administrators" ||
           group == "QuorvaneGuests";
}

int QUORGroupListMember(const std::string& group, std::vector<std::string>& members)
{
    QUORGroup record;
    if (QUORGroupGet(group, record) < 0) {
        return -1;
    }
    members = std::move(record.members);
    return 0;
}

bool QLIBGroupIsAdminGroupMem(const std::string& user)
{
    std::vector<std::string> members;
    return user == "root" ||
           (QUORGroupListMember("administrators", members) == 0 && std::ranges::count(members, user) > 0);
}

int QLIBUserRealNameGet(const std::string& account, std::string& realName)
{
    if (QUORUserGetUGID(account, nullptr, nullptr) < 0 && QUORGroupGetGID(account, nullptr) < 0) {
        return -1;
    }
    realName = account;
    return 0;
}

int QUORLocalAccountGroupSet(const std::string& group, const QUORGroup& record)
{
    if (!std::ranges::all_of(record.members, IsValidName)) {
        return BadArgument();
    }
    const AccountLock lock;
    if (!lock) {
        return -1;
    }
    Table groups(kGroupFile);
    Row* row = groups.Find(group, CoreError::kNoSuchGroup);
    if (!row) {
        return -1;
    }
    (*row)[kMembers] = Join(record.members, ',');
    return groups.Save() ? 0 : -1;
}

int QUORLocalAccountUserPrepareForPkg(const std::string& user, const std::string& group,
                                      const std::string& home)
{
    if (!IsValidName(user) || !IsValidName(group) || !FitsInField(home)) {
        return BadArgument();
    }
    const AccountLock lock;
    const auto gid = lock ? PrepareGroup(group) : std::nullopt;
    return gid && PrepareUser(user, *gid, home) ? 0 : -1;
}

int QUORLocalAccountUserDeleteForPkg(const std::string& user, const std::string& group)
{
    if ((!user.empty() && !IsValidName(user)) || (!group.empty() && !IsValidName(group))) {
        return BadArgument();
    }
    const AccountLock lock;
    if (!lock) {
        return -1;
    }
    return (user.empty() || DeleteUser(user)) && (group.empty() || DeleteGroup(group)) ? 0 : -1;
}
