#include "quorpkg/workers/pgsqldb.h"

#include "quorpkg/errcode.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "workers/worker_support.h"

#include <quor/exec.h>
#include <quor/process_runner.h>
#include <quor/systemd.h>

#include <algorithm>
#include <optional>
#include <pwd.h>
#include <set>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kSuperuser[] = "postgres";
constexpr char kPsql[] = "/usr/bin/psql";
constexpr char kQuorPsql[] = "/usr/quor/bin/quorpsql";
constexpr char kDbName[] = "db-name";
constexpr char kDbCreated[] = "db-created";
constexpr char kHolders[] = "pgsql-db";
// The server's own databases: dropping or owning one breaks every other user of the server.
constexpr std::string_view kSystemDatabases[] = {"postgres", "template0", "template1"};

using Holding = NameHolders::Holding;

bool IsSystemDatabase(std::string_view name)
{
    return std::ranges::find(kSystemDatabases, name) != std::end(kSystemDatabases);
}

// The client programs would take such a name for an option or for the description of a connection.
bool CheckName(std::string_view name)
{
    if (name.starts_with('-') || name.starts_with("postgres://") || name.starts_with("postgresql://") ||
        name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        return CORE_FAIL(CoreError::kBadField);
    }
    return true;
}

std::string Literal(const std::string& name)
{
    return "'" + util::ReplaceAll(name, "'", "''") + "'";
}

std::string Identifier(const std::string& name)
{
    return '"' + util::ReplaceAll(name, "\"", "\"\"") + '"';
}

bool RunClient(const std::string& program, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"-U", kSuperuser});
    return QLIBCExec(program, std::move(arguments)) == 0;
}

bool ExecPgSQLCmd(const std::string& statement)
{
    return RunClient(kPsql, {"-c", statement});
}

// The one value that the query selects: empty when there is no row, and nothing when the server gave no
// answer.
std::optional<std::string> Query(const std::string& query)
{
    QUORUtils::ProcessRunner psql(kPsql, {kPsql, "-U", kSuperuser, "-tAc", query});
    const int status = psql.run(QUORUtils::ProcessRunner::Output::kCapture);
    if (status != 0) {
        if (status == QUORUtils::ProcessRunner::kNotStarted) {
            QLIBC_SET_ERROR(CoreError::kOpenFailed);
        }
        PKG_LOG(LOG_ERR, "Failed to query Postgresql, query=[%s] ret=[%d]", query.c_str(), status);
        return std::nullopt;
    }
    std::string value = psql.getCapturedOutput();
    if (value.ends_with('\n')) {
        value.pop_back();
    }
    return value;
}

enum class PgsqlType {
    kRole,
    kDatabase
};

// This question and the next have no answer for a refused name or a failed query.
std::optional<bool> isTypeExist(const std::string& name, PgsqlType type)
{
    if (!CheckName(name)) {
        return std::nullopt;
    }
    const char* select = type == PgsqlType::kRole ? "SELECT 1 FROM pg_roles WHERE rolname = "
                                                  : "SELECT 1 FROM pg_database WHERE datname = ";
    const auto found = Query(select + Literal(name));
    return found ? std::optional(found->starts_with('1')) : std::nullopt;
}

// The role that owns the database: empty when there is none, and nothing when the server gave no answer.
std::optional<std::string> OwnerOf(const std::string& database)
{
    if (!CheckName(database)) {
        return std::nullopt;
    }
    return Query("SELECT pg_catalog.pg_get_userbyid(datdba) FROM pg_database WHERE datname = " +
                 Literal(database));
}

// Whether the database exists and belongs to one of these roles.
std::optional<bool> ComparePgSQLDatabaseOwner(const std::string& database,
                                              const std::set<std::string>& owners)
{
    const auto owner = OwnerOf(database);
    return owner ? std::optional(!owner->empty() && owners.contains(*owner)) : std::nullopt;
}

bool CreatePgSQLUser(const std::string& role)
{
    if (!RunClient("/usr/bin/createuser", {role})) {
        PKG_LOG(LOG_ERR, "Postgresql failed creating user [%s].", role.c_str());
        return false;
    }
    return true;
}

bool EnsureRole(const std::string& role)
{
    const auto exists = isTypeExist(role, PgsqlType::kRole);
    return exists && (*exists || CreatePgSQLUser(role));
}

// Membership in the role of an account (another package's), in a superuser or in one of the server's own
// roles (the "pg_" ones read its files and run its programs) would hand the package what they hold.
bool MayJoin(const std::string& group)
{
    if (!CheckName(group)) {
        return false;
    }
    const auto superuser = Query("SELECT rolsuper FROM pg_roles WHERE rolname = " + Literal(group));
    if (!superuser) {
        return false;
    }
    if (group.starts_with("pg_") || group == kSuperuser || superuser->starts_with('t') ||
        getpwnam(group.c_str()) != nullptr) {
        PKG_LOG(LOG_ERR, "Postgresql role [%s] is no group to join.", group.c_str());
        return CORE_FAIL(CoreError::kBadField);
    }
    return true;
}

bool GrantPgSQLUser(const std::string& user, const Json::Value& grant)
{
    const auto exists = isTypeExist(user, PgsqlType::kRole);
    if (!exists) {
        return false;
    }
    if (!*exists) {
        PKG_LOG(LOG_ERR, "Postgresql user [%s] does not exist.", user.c_str());
        return false;
    }
    const Json::Value groups = ListMember(grant, "group");
    if (!groups.isArray()) {
        return CORE_FAIL(CoreError::kBadField);
    }
    for (const std::string& group : StringsOf(groups)) {
        if (!MayJoin(group) || !EnsureRole(group)) {
            return false;
        }
        if (!ExecPgSQLCmd("GRANT " + Identifier(group) + " TO " + Identifier(user))) {
            PKG_LOG(LOG_ERR, "GRANT [%s] TO [%s] failed", group.c_str(), user.c_str());
            return false;
        }
    }
    if (util::BoolMember(grant, "createdb") &&
        !ExecPgSQLCmd("ALTER USER " + Identifier(user) + " CREATEDB")) {
        PKG_LOG(LOG_ERR, "ALTER USER [%s] CREATEDB failed", user.c_str());
        return false;
    }
    return true;
}

bool DropPgSQLDBPure(const std::string& database)
{
    if (!RunClient("/usr/bin/dropdb", {database})) {
        PKG_LOG(LOG_ERR, "Drop PgsqlDB [%s] failed", database.c_str());
        return false;
    }
    return true;
}

bool CreatePgSQLDBPure(const std::string& owner, const Json::Value& entry)
{
    std::vector<std::string> arguments;
    if (util::StringMember(entry, "db-encoding") == "UTF8") {
        arguments = {"-T", "template0", "-E", "UTF8"};
    }
    arguments.insert(arguments.end(), {"-O", owner, util::StringMember(entry, kDbName)});
    return RunClient("/usr/bin/createdb", std::move(arguments));
}

// A database of any role but the superuser stays that role's, and one that another package holds stays its.
bool AdoptDatabase(const std::string& database, const std::string& owner)
{
    const auto unclaimed = ComparePgSQLDatabaseOwner(database, {kSuperuser});
    return unclaimed && (!*unclaimed || owner == kSuperuser ||
                         QLIBCExec(kQuorPsql, {"--change-own", database, owner}) == 0);
}

// Whether the existing database is this package's: its role's, or the superuser's and recorded as its own.
std::optional<bool> IsOwnDatabase(const ActionInfo& info, const std::string& database,
                                  const NameHolders& holders)
{
    const auto owner = OwnerOf(database);
    if (!owner) {
        return std::nullopt;
    }
    return *owner == info.GetPkgUserName() ||
           (*owner == kSuperuser && holders.Of(database, info.GetPkgName()) == Holding::kOwn);
}

bool CreatePgSQLDB(const ActionInfo& info, const Json::Value& entry, NameHolders& holders)
{
    const std::string database = util::StringMember(entry, kDbName);
    const std::string owner =
        util::StringMember(entry, "db-owner") == kSuperuser ? kSuperuser : info.GetPkgUserName();
    if (!CheckName(owner)) {
        return false;
    }
    if (CreatePgSQLDBPure(owner, entry)) {
        return true;
    }
    if (!isTypeExist(database, PgsqlType::kDatabase).value_or(false)) {
        return false;
    }
    // An update meets the package's own databases, which are in use.
    const std::string collision = info.GetTiming() == QUOR::PkgUtils::TIMING_UPDATE
                                      ? "skip"
                                      : util::StringMember(entry, "db-collision");
    if (collision == "drop") {
        const auto own = IsOwnDatabase(info, database, holders);
        if (own && !*own) {
            PKG_LOG(LOG_ERR, "Database [%s] is not the package's to drop.", database.c_str());
            QLIBC_SET_ERROR(CoreError::kFileExists);
        }
        return own.value_or(false) && DropPgSQLDBPure(database) && CreatePgSQLDBPure(owner, entry);
    }
    if (collision == "skip" && holders.Of(database, info.GetPkgName()) == Holding::kOther) {
        PKG_LOG(LOG_ERR, "Database [%s] is another package's.", database.c_str());
        return CORE_FAIL(CoreError::kFileExists);
    }
    return collision == "skip" && AdoptDatabase(database, owner);
}

bool AcquireDatabase(const ActionInfo& info, const Json::Value& entry, NameHolders& holders)
{
    const std::string database = util::StringMember(entry, kDbName);
    if (database.empty() || !CheckName(database)) {
        return CORE_FAIL(CoreError::kBadField);
    }
    if (IsSystemDatabase(database)) {
        PKG_LOG(LOG_ERR, "Database [%s] is the server's own.", database.c_str());
        return CORE_FAIL(CoreError::kBadField);
    }
    if (!CreatePgSQLDB(info, entry, holders)) {
        PKG_LOG(LOG_ERR, "Failed creating database [%s].", database.c_str());
        return false;
    }
    // Another role's database, which "skip" leaves as it is, is not recorded as the package's.
    if (ComparePgSQLDatabaseOwner(database, {info.GetPkgUserName(), kSuperuser}).value_or(false) &&
        !holders.Claim(database, info.GetPkgName())) {
        return false;
    }
    if (util::BoolMember(entry, "db-enable-lang-c") &&
        !RunClient(kPsql, {"-d", database, "-c",
                           "UPDATE pg_language SET lanpltrusted = true WHERE lanname = 'c'"})) {
        PKG_LOG(LOG_ERR, "Failed enable language C for database [%s].", database.c_str());
        return false;
    }
    return true;
}

bool DropDatabases(const ActionInfo& info, const Json::Value& recorded)
{
    const std::string& user = info.GetPkgUserName();
    NameHolders holders(kHolders);
    if (!holders) {
        return false;
    }
    for (const std::string& database : StringsOf(recorded)) {
        // "skip" also records a database that was, and still is, somebody else's. A superuser's database
        // without a holder was recorded before holders were kept.
        const auto owner = OwnerOf(database);
        if (!owner) {
            return false;
        }
        const Holding holding = holders.Of(database, info.GetPkgName());
        const bool ours = !IsSystemDatabase(database) &&
                          (*owner == user || (*owner == kSuperuser && holding != Holding::kOther));
        if (ours && (!DropPgSQLDBPure(database) || !holders.Leave(database, info.GetPkgName()))) {
            return false;
        }
        if (owner->empty()) {
            holders.Leave(database, info.GetPkgName());
        }
    }
    const auto exists = isTypeExist(user, PgsqlType::kRole);
    if (exists.value_or(false) && QLIBCExec(kQuorPsql, {"--drop-all-db", user}) != 0) {
        PKG_LOG(LOG_ERR, "Failed dropping databases owned by [%s].", user.c_str());
        return false;
    }
    return exists.has_value();
}

bool DropRole(const std::string& user)
{
    const auto exists = isTypeExist(user, PgsqlType::kRole);
    if (exists.value_or(false) && !RunClient("/usr/bin/dropuser", {user})) {
        PKG_LOG(LOG_ERR, "Failed dropping user [%s].", user.c_str());
        return false;
    }
    return exists.has_value();
}

} // namespace

int PgsqlDB::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    if (QUORSystemdActiveStatusGet("pgsql") != kUnitActive) {
        PKG_LOG(LOG_ERR, "Postgresql daemon is not running.");
        return kWorkerFailed;
    }
    const std::string& user = info.GetPkgUserName();
    if (util::BoolMember(request, "create-user") && !EnsureRole(user)) {
        return kWorkerFailed;
    }
    const Json::Value& grant = util::IfObject(util::Member(request, "grant-user"));
    if (!grant.empty() && !GrantPgSQLUser(user, grant)) {
        PKG_LOG(LOG_ERR, "Failed granting user [%s].", user.c_str());
        return kWorkerFailed;
    }

    const Json::Value databases = ListMember(request, "create-database");
    if (!databases.isArray()) {
        return BadField();
    }
    NameHolders holders(kHolders);
    if (!holders) {
        return kWorkerFailed;
    }
    Json::Value& created = ResetList(own, kDbCreated);
    for (const Json::Value& entry : databases) {
        if (!util::HasMember(entry, kDbName)) {
            continue;
        }
        if (!AcquireDatabase(info, entry, holders)) {
            return kWorkerFailed;
        }
        created.append(entry[kDbName]);
    }
    return kWorkerOk;
}

int PgsqlDB::Rollback(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&)
{
    return kWorkerOk;
}

int PgsqlDB::Release(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    if (info.GetActionType() == kTypeUpgrade) {
        return kWorkerOk;
    }
    const std::string& user = info.GetPkgUserName();
    if ((util::BoolMember(request, "drop-db-uninst") &&
         !DropDatabases(info, util::Member(own, kDbCreated))) ||
        (util::BoolMember(request, "drop-user-uninst") && !DropRole(user))) {
        return kWorkerFailed;
    }
    if (own.isObject()) {
        own.removeMember(kDbCreated);
    }
    return kWorkerOk;
}

PgsqlDB::~PgsqlDB() = default;

bool PgsqlDB::IsUpdatable()
{
    return true;
}

} // namespace QUORPackageTool::Resource
