#include "quorpkg/workers/pgsqldb.h"

#include "quorpkg/errcode.h"
#include "util/json.h"
#include "util/log.h"
#include "util/run.h"
#include "util/text.h"
#include "workers/shared_names.h"
#include "workers/worker_support.h"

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
constexpr char kRoleHolders[] = "pgsql-role";
constexpr char kWorker[] = "pgsql-db";
constexpr char kUntrustLanguageC[] =
    "UPDATE pg_catalog.pg_language SET lanpltrusted = false WHERE lanname = 'c'";
// In a database that a package's role owns, the superuser's statements would find their names through the
// search path that the owner set there, among objects of the role's own, and run the role's code.
constexpr char kSuperusersOptions[] = "-c search_path=pg_catalog";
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

QUORUtils::ProcessRunner SuperusersRunner(const std::string& program, std::vector<std::string> argv)
{
    QUORUtils::ProcessRunner runner = util::Runner(program, std::move(argv));
    runner.addEnv("PGOPTIONS", kSuperusersOptions);
    return runner;
}

// Runs a tool of the server's superuser, and gives its exit status.
int RunAsSuperuser(const std::string& program, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), program);
    const int status = SuperusersRunner(program, std::move(arguments)).run();
    if (status < 0) {
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
    }
    return status;
}

// A client of the server's, connected as the superuser.
bool RunClient(const std::string& program, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"-U", kSuperuser});
    return RunAsSuperuser(program, std::move(arguments)) == 0;
}

// The one value that the query selects: empty when there is no row, and nothing when the server gave no
// answer.
std::optional<std::string> Query(const std::string& query)
{
    QUORUtils::ProcessRunner psql = SuperusersRunner(kPsql, {kPsql, "-U", kSuperuser, "-tAc", query});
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

// isTypeExist with a third answer, nothing, for a refused name or type and for a server that gave no answer:
// the work stops there rather than take it for "no".
std::optional<bool> Exists(const std::string& name, PgsqlDB::_tag_pgsql_type_ type)
{
    if (type != PgsqlDB::kRole && type != PgsqlDB::kDatabase) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return std::nullopt;
    }
    if (!CheckName(name)) {
        return std::nullopt;
    }
    const char* select = type == PgsqlDB::kRole ? "SELECT 1 FROM pg_roles WHERE rolname = "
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
std::optional<bool> OwnedByOneOf(const std::string& database, const std::set<std::string>& owners)
{
    const auto owner = OwnerOf(database);
    return owner ? std::optional(!owner->empty() && owners.contains(*owner)) : std::nullopt;
}

// Whether another role is a member of the role, or it has powers over others or over the server; nothing when
// the server gave no answer.
std::optional<bool> IsReached(const std::string& role)
{
    const auto reached = Query(
        "SELECT g.rolsuper OR g.rolcreaterole OR g.rolreplication OR g.rolbypassrls OR EXISTS (SELECT 1 "
        "FROM pg_auth_members m WHERE m.roleid = g.oid) FROM pg_roles g WHERE g.rolname = " +
        Literal(role));
    return reached ? std::optional(reached->starts_with('t')) : std::nullopt;
}

// The catalog keeps the names of the server's roles and databases.
NameHolders CatalogHolders(const char* kind, PgsqlDB::_tag_pgsql_type_ type)
{
    return NameHolders(kind, [type](const std::string& name) { return Exists(name, type); });
}

// The package's role is recorded as its before it is made. One that stands there unrecorded is someone's: the
// administrator's, or one that an older library made for a joiner before the package came, with the joiner in
// it. Only where an older library ran this worker for the package is one taken up, as made for it, and only
// when no other role reaches it and it holds no powers.
bool EnsureOwnRole(PgsqlDB& pgsql, const std::string& role, const std::string& package)
{
    NameHolders holders = CatalogHolders(kRoleHolders, PgsqlDB::kRole);
    const auto exists = holders ? Exists(role, PgsqlDB::kRole) : std::nullopt;
    if (!exists) {
        return false;
    }
    const Holding holding = holders.Of(role, package);
    if (holding == Holding::kOwn) {
        return *exists || pgsql.CreatePgSQLUser(role);
    }
    if (*exists && holding == Holding::kNone && SharedNames::OlderLibraryRan(package, kWorker)) {
        if (IsReached(role).value_or(true)) {
            PKG_LOG(LOG_ERR, "Postgresql role [%s] is not the package's.", role.c_str());
            return CORE_FAIL(CoreError::kKeyExists);
        }
        return holders.TakeUp(role, package);
    }
    if (!holders.Claim(role, package)) {
        return false;
    }
    if (!pgsql.CreatePgSQLUser(role)) {
        holders.Leave(role, package);
        return false;
    }
    return true;
}

// Membership in the role of an account (another package's), in a superuser or in one of the server's own
// roles (the "pg_" ones read its files and run its programs) would hand the package what they hold; so would
// a role with powers over other roles or over replication, or one that is itself a member of such a role. A
// missing role is not the joiner's to make: the package that it is named for would take it up later.
bool MayJoin(const NameHolders& holders, const std::string& group)
{
    if (!CheckName(group)) {
        return false;
    }
    const auto powerful = Query(
        "SELECT g.rolsuper OR g.rolcreaterole OR g.rolreplication OR g.rolbypassrls OR EXISTS (SELECT 1 FROM "
        "pg_roles r WHERE r.oid <> g.oid AND (r.rolsuper OR left(r.rolname, 3) = 'pg_') AND "
        "pg_has_role(g.oid, r.oid, 'MEMBER')) FROM pg_roles g WHERE g.rolname = " +
        Literal(group));
    if (!powerful) {
        return false;
    }
    if (powerful->empty()) {
        PKG_LOG(LOG_ERR, "Postgresql role [%s] does not exist.", group.c_str());
        return CORE_FAIL(CoreError::kKeyNotFound);
    }
    if (group.starts_with("pg_") || group == kSuperuser || powerful->starts_with('t') ||
        getpwnam(group.c_str()) != nullptr || !holders.HolderOf(group).empty()) {
        PKG_LOG(LOG_ERR, "Postgresql role [%s] is no group to join.", group.c_str());
        return CORE_FAIL(CoreError::kBadField);
    }
    return true;
}

// Who asks for a database: the role that gets it, the package that acts (none for a caller of its own),
// whether that package's update meets the databases it has, and whether an older library, which recorded no
// holders, made databases for it.
struct Asker {
    std::string user;
    std::string package;
    bool updating = false;
    bool olderLibrary = false;
};

// Whether the existing database is the asker's: owned by the role that it asks for (the superuser, where it
// names that one) and recorded as its package's. One that an older library made is its role's and nobody's
// on record. A caller without a package keeps no record: its role's database that no package holds is its.
std::optional<bool> IsOwnDatabase(const Asker& asker, const std::string& database, const std::string& owner,
                                  const NameHolders& holders)
{
    const auto found = OwnerOf(database);
    if (!found) {
        return std::nullopt;
    }
    const Holding holding = holders.Of(database, asker.package);
    if (*found != owner || holding == Holding::kOther) {
        return false;
    }
    return holding == Holding::kOwn ||
           ((asker.package.empty() || asker.olderLibrary) && owner == asker.user && owner != kSuperuser);
}

// Recorded as the package's before it is made, so that no database of another is ever taken for its.
bool MakeDatabase(PgsqlDB& pgsql, const Asker& asker, const std::string& owner, const Json::Value& entry,
                  NameHolders& holders)
{
    const std::string database = util::StringMember(entry, kDbName);
    const bool record = !asker.package.empty() && holders.Of(database, asker.package) == Holding::kNone;
    if (record && !holders.Claim(database, asker.package)) {
        return false;
    }
    if (!pgsql.CreatePgSQLDBPure(owner, entry)) {
        if (record) {
            holders.Leave(database, asker.package);
        }
        return false;
    }
    return true;
}

bool CreateDatabase(PgsqlDB& pgsql, const Asker& asker, const Json::Value& entry, NameHolders& holders)
{
    const std::string database = util::StringMember(entry, kDbName);
    if (IsSystemDatabase(database)) {
        PKG_LOG(LOG_ERR, "Database [%s] is the server's own.", database.c_str());
        return CORE_FAIL(CoreError::kBadField);
    }
    const std::string owner = util::StringMember(entry, "db-owner") == kSuperuser ? kSuperuser : asker.user;
    if (!CheckName(owner)) {
        return false;
    }
    const auto exists = Exists(database, PgsqlDB::kDatabase);
    if (!exists) {
        return false;
    }
    if (!*exists) {
        return MakeDatabase(pgsql, asker, owner, entry, holders);
    }
    // An update meets the package's own databases, which are in use. Neither "drop" nor "skip" touches or
    // hands over a database that is not the package's: the administrator's, or another package's or role's.
    const std::string collision = asker.updating ? "skip" : util::StringMember(entry, "db-collision");
    const auto own = IsOwnDatabase(asker, database, owner, holders);
    if (!own) {
        return false;
    }
    if (!*own) {
        PKG_LOG(LOG_ERR,
                "Database [%s] exists and is not the package's; it stays as it is, so give the package's own "
                "another name.",
                database.c_str());
        return CORE_FAIL(CoreError::kFileExists);
    }
    if (!asker.package.empty() && !holders.TakeUp(database, asker.package)) {
        return false;
    }
    if (collision == "drop") {
        return pgsql.DropPgSQLDBPure(database) && pgsql.CreatePgSQLDBPure(owner, entry);
    }
    return collision == "skip";
}

bool AcquireDatabase(PgsqlDB& pgsql, const ActionInfo& info, const Json::Value& entry, NameHolders& holders)
{
    const std::string database = util::StringMember(entry, kDbName);
    if (database.empty() || !CheckName(database)) {
        return CORE_FAIL(CoreError::kBadField);
    }
    const Asker asker{info.GetPkgUserName(), info.GetPkgName(),
                      info.GetTiming() == QUOR::PkgUtils::TIMING_UPDATE,
                      SharedNames::OlderLibraryRan(info.GetPkgName(), kWorker)};
    if (!CreateDatabase(pgsql, asker, entry, holders)) {
        PKG_LOG(LOG_ERR, "Failed creating database [%s].", database.c_str());
        return false;
    }
    // A trusted language c lets any role that may connect, even with a temporary function, have the server
    // load a library of its own: a superuser's powers, which a superuser's own scripts do not need. So the
    // flag grants nothing, and withdraws what it granted in the past.
    if (util::BoolMember(entry, "db-enable-lang-c")) {
        PKG_LOG(LOG_WARNING, "Language C stays untrusted in database [%s].", database.c_str());
        if (!RunClient(kPsql, {"-d", database, "-c", kUntrustLanguageC})) {
            PKG_LOG(LOG_ERR, "Failed to keep language C untrusted in database [%s].", database.c_str());
            return false;
        }
    }
    return true;
}

bool HoldsRole(const std::string& role, const std::string& package)
{
    const NameHolders holders(kRoleHolders);
    return holders && holders.Of(role, package) == Holding::kOwn;
}

bool DropDatabases(PgsqlDB& pgsql, const ActionInfo& info, const Json::Value& recorded)
{
    const std::string& user = info.GetPkgUserName();
    // What a role that is not the package's made is not the package's either.
    const bool ownRole = HoldsRole(user, info.GetPkgName());
    const bool olderLibrary = SharedNames::OlderLibraryRan(info.GetPkgName(), kWorker);
    NameHolders holders = CatalogHolders(kHolders, PgsqlDB::kDatabase);
    if (!holders) {
        return false;
    }
    for (const std::string& database : StringsOf(recorded)) {
        // An older library's "skip" also recorded a database that was, and still is, somebody else's: only
        // one that the record holds is the package's, or its own role's that an older library made.
        const auto owner = OwnerOf(database);
        if (!owner) {
            return false;
        }
        const Holding holding = holders.Of(database, info.GetPkgName());
        const bool ours = !IsSystemDatabase(database) && !owner->empty() &&
                          (holding == Holding::kOwn ||
                           (holding == Holding::kNone && olderLibrary && ownRole && *owner == user));
        if (ours && (!pgsql.DropPgSQLDBPure(database) || !holders.Leave(database, info.GetPkgName()))) {
            return false;
        }
        if (owner->empty()) {
            holders.Leave(database, info.GetPkgName());
        }
    }
    const auto exists = Exists(user, PgsqlDB::kRole);
    if (ownRole && exists.value_or(false) && RunAsSuperuser(kQuorPsql, {"--drop-all-db", user}) != 0) {
        PKG_LOG(LOG_ERR, "Failed dropping databases owned by [%s].", user.c_str());
        return false;
    }
    return exists.has_value();
}

// Only the role that the record holds as the package's, as made or taken up; any other is someone else's.
bool DropRole(const std::string& user, const std::string& package)
{
    NameHolders holders(kRoleHolders);
    const auto exists = holders ? Exists(user, PgsqlDB::kRole) : std::nullopt;
    if (!exists || holders.Of(user, package) != Holding::kOwn) {
        return exists.has_value();
    }
    if (*exists && !RunClient("/usr/bin/dropuser", {user})) {
        PKG_LOG(LOG_ERR, "Failed dropping user [%s].", user.c_str());
        return false;
    }
    return holders.Leave(user, package);
}

} // namespace

int PgsqlDB::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    if (QUORSystemdActiveStatusGet("pgsql") != kUnitActive) {
        PKG_LOG(LOG_ERR, "Postgresql daemon is not running.");
        return kWorkerFailed;
    }
    const std::string& user = info.GetPkgUserName();
    if (util::BoolMember(request, "create-user") && !EnsureOwnRole(*this, user, info.GetPkgName())) {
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
    NameHolders holders = CatalogHolders(kHolders, PgsqlDB::kDatabase);
    if (!holders) {
        return kWorkerFailed;
    }
    Json::Value& created = ResetList(own, kDbCreated);
    for (const Json::Value& entry : databases) {
        if (!util::HasMember(entry, kDbName)) {
            continue;
        }
        if (!AcquireDatabase(*this, info, entry, holders)) {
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
         !DropDatabases(*this, info, util::Member(own, kDbCreated))) ||
        (util::BoolMember(request, "drop-user-uninst") && !DropRole(user, info.GetPkgName()))) {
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

int PgsqlDB::ExecPgSQLCmd(const std::string& statement, const std::string& option)
{
    return RunAsSuperuser(kPsql, {"-U", kSuperuser, option, statement});
}

bool PgsqlDB::isTypeExist(const std::string& name, _tag_pgsql_type_ type)
{
    return Exists(name, type).value_or(false);
}

bool PgsqlDB::ComparePgSQLDatabaseOwner(const std::string& database, const std::string& owner)
{
    return OwnedByOneOf(database, {owner}).value_or(false);
}

bool PgsqlDB::CreatePgSQLUser(const std::string& name)
{
    if (!CheckName(name)) {
        return false;
    }
    if (!RunClient("/usr/bin/createuser", {name})) {
        PKG_LOG(LOG_ERR, "Postgresql failed creating user [%s].", name.c_str());
        return false;
    }
    return true;
}

bool PgsqlDB::GrantPgSQLUser(const std::string& user, const Json::Value& grant)
{
    const auto exists = Exists(user, kRole);
    if (!exists) {
        return false;
    }
    if (!*exists) {
        PKG_LOG(LOG_ERR, "Postgresql user [%s] does not exist.", user.c_str());
        return false;
    }
    const Json::Value list = ListMember(grant, "group");
    if (!list.isArray()) {
        return CORE_FAIL(CoreError::kBadField);
    }
    const std::vector<std::string> groups = StringsOf(list);
    const NameHolders holders(kRoleHolders);
    const auto mayJoin = [&holders](const std::string& group) { return MayJoin(holders, group); };
    if (!holders || !std::ranges::all_of(groups, mayJoin)) {
        return false;
    }
    for (const std::string& group : groups) {
        if (ExecPgSQLCmd("GRANT " + Identifier(group) + " TO " + Identifier(user), "-c") != 0) {
            PKG_LOG(LOG_ERR, "GRANT [%s] TO [%s] failed", group.c_str(), user.c_str());
            return false;
        }
    }
    if (util::BoolMember(grant, "createdb") &&
        ExecPgSQLCmd("ALTER USER " + Identifier(user) + " CREATEDB", "-c") != 0) {
        PKG_LOG(LOG_ERR, "ALTER USER [%s] CREATEDB failed", user.c_str());
        return false;
    }
    return true;
}

bool PgsqlDB::DropPgSQLDBPure(const std::string& database)
{
    if (!CheckName(database)) {
        return false;
    }
    if (!RunClient("/usr/bin/dropdb", {database})) {
        PKG_LOG(LOG_ERR, "Drop PgsqlDB [%s] failed", database.c_str());
        return false;
    }
    return true;
}

bool PgsqlDB::CreatePgSQLDBPure(const std::string& owner, const Json::Value& entry)
{
    const std::string database = util::StringMember(entry, kDbName);
    if (!CheckName(owner) || !CheckName(database)) {
        return false;
    }
    std::vector<std::string> arguments;
    if (util::StringMember(entry, "db-encoding") == "UTF8") {
        arguments = {"-T", "template0", "-E", "UTF8"};
    }
    arguments.insert(arguments.end(), {"-O", owner, database});
    return RunClient("/usr/bin/createdb", std::move(arguments));
}

bool PgsqlDB::CreatePgSQLDB(const std::string& user, const Json::Value& entry)
{
    // Without a package to act for, every holder is another package.
    NameHolders holders = CatalogHolders(kHolders, PgsqlDB::kDatabase);
    return holders && CreateDatabase(*this, Asker{user, {}}, entry, holders);
}

} // namespace QUORPackageTool::Resource
