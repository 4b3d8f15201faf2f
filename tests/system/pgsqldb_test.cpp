/*
 * These tests run the pgsql-db worker against a live PostgreSQL server and judge it by the
 * server's own catalogs as well as by its return values. Most of them set a request on a
 * ResourceDriver, call Acquire or Release at an install timing, and compare databases, owners and
 * roles with what should be left. The driver also carries the worker's own record, "db-created",
 * from one call to the next, and some tests replace it to change what the worker believes it made.
 * Each step builds on the roles and databases that the steps before it left on the server, so the
 * order within a test matters. The last test calls PgsqlDB directly, without a driver.
 */
#include "quorpkg/workers/pgsqldb.h"
#include "support/processes.h"
#include "support/resources.h"

#include <quor/error.h>

#include <gtest/gtest.h>

namespace test {
namespace {

using QUORPackageTool::kTypeUpgrade;
using QUORPackageTool::Resource::PgsqlDB;

// Leaves out the server's built-in roles, so what remains is what a test or the worker made. The
// dollar sign ends the match for postgres alone, so a role such as postgres2 would still be
// listed.
std::string Roles()
{
    return Sql(
        "SELECT string_agg(rolname, ' ' ORDER BY rolname) FROM pg_roles WHERE rolname !~ '^(pg_|postgres$)'");
}

// Tells a database that survived from one dropped and made again, which looks the same by name and
// owner. to_regclass yields NULL for a missing table instead of raising an error, so a recreated
// database simply gives false.
bool HasItsTable(const std::string& database)
{
    return Sql("SELECT to_regclass('kept')", database) == "kept";
}

class PgsqlDb : public testing::Test {
protected:
    // One test stops the server, so each test starts it first; on a running unit this changes
    // nothing.
    PgsqlDb() { Shell("systemctl start pgsql"); }

    // Asks for the role, these databases, and that both go at the uninstall.
    void RequestDatabases(const std::string& entries) const
    {
        // The entries are spliced into the array as they are: JSON objects separated by commas,
        // without the brackets.
        driver_.SetRequest(J(R"({"create-user": true, "drop-db-uninst": true, "drop-user-uninst": true,
                                 "create-database": [)" +
                             entries + "]}"));
    }

    ResourceDriver driver_{TestPackage("demo"), "pgsql-db"};
};

TEST_F(PgsqlDb, CreatesAndDropsWhatThePackageAsksFor)
{
    // Within a quoted SQL identifier a doubled quote stands for one, so the role is named o'neil";
    // -- exactly as the JSON below spells it. A name pasted unquoted into a statement would end it
    // early.
    Sql(R"(CREATE ROLE "o'neil""; --")");
    // Mixes usable entries with ones to pass over: "" and 5 among the groups, {} and 5 among the
    // databases. Acquire still succeeds and records two databases. The first asks for the owner
    // root and the encoding "utf8", yet ends up owned by demo and is not among the UTF8 ones;
    // "shared" gets both as asked.
    Json::Value request = J(R"({"create-user": true,
        "grant-user": {"group": ["o'neil\"; --", "", 5], "createdb": true},
        "create-database": [{"db-name": "it's \"odd\"", "db-owner": "root", "db-encoding": "utf8"}, {}, 5,
                            {"db-name": "shared", "db-owner": "postgres", "db-encoding": "UTF8",
                             "db-enable-lang-c": true}]})");
    driver_.SetRequest(request);
    ASSERT_TRUE(driver_.Acquire(TIMING_POSTINST));

    EXPECT_EQ(driver_.Own(), J(R"({"db-created": ["it's \"odd\"", "shared"]})"));
    EXPECT_EQ(Databases(), "it's \"odd\"|demo shared|postgres");
    EXPECT_EQ(Sql("SELECT datname FROM pg_database WHERE pg_encoding_to_char(encoding) = 'UTF8'"), "shared");
    // Every database lists the language C, so its presence would prove nothing. What counts is
    // that it stays untrusted, since a trusted language is open to roles that are not superusers.
    EXPECT_EQ(Sql("SELECT lanpltrusted FROM pg_language WHERE lanname = 'c'", "shared"), "f");
    EXPECT_EQ(Sql("SELECT pg_get_userbyid(roleid) FROM pg_auth_members WHERE member = 'demo'::regrole"),
              "o'neil\"; --");
    // Proves the createdb grant by using it, and leaves a database that demo owns but that
    // "db-created" does not list.
    Sql("SET ROLE demo; CREATE DATABASE later;");

    // Kept so that the second Release can start from the same record as the first.
    const Json::Value own = driver_.Own();
    ASSERT_TRUE(driver_.Release(TIMING_POSTUNINST));
    EXPECT_EQ(Databases(), "it's \"odd\"|demo later|demo shared|postgres") << "nothing goes unless asked";

    request["drop-db-uninst"] = request["drop-user-uninst"] = true;
    driver_.SetRequest(request);
    driver_.SetOwn(own);
    ASSERT_TRUE(driver_.Release(TIMING_POSTUNINST));
    // "later" goes too, though no record names it: PostgreSQL refuses to drop a role that still
    // owns a database. The group role stays, as the package did not make it.
    EXPECT_EQ(Databases(), "");
    EXPECT_EQ(Roles(), "o'neil\"; --");
    EXPECT_EQ(driver_.Own(), J("{}"));
}

TEST_F(PgsqlDb, OnlyAnUpgradeThatSaysDropLosesTheData)
{
    RequestDatabases(R"({"db-name": "notes"})");
    ASSERT_TRUE(driver_.Acquire(TIMING_POSTINST));
    Sql("CREATE TABLE kept ()", "notes");
    // Runs both halves of an upgrade with the given collision rule. If Release fails, Acquire does
    // not run and the result is false.
    const auto upgrade = [&](const std::string& collision) {
        RequestDatabases(R"({"db-name": "notes", "db-collision": ")" + collision + "\"}");
        return driver_.Release(TIMING_POSTUNINST, kTypeUpgrade) &&
               driver_.Acquire(TIMING_POSTINST, kTypeUpgrade);
    };

    // With "none" the existing database makes the upgrade fail, but its data must survive that, as
    // the table check below shows.
    EXPECT_FALSE(upgrade("none"));
    EXPECT_TRUE(upgrade("skip"));
    RequestDatabases(R"({"db-name": "notes", "db-collision": "drop"})");
    // "drop" takes effect in an upgrade's Acquire, not in a plain Update, so the table is still
    // there afterwards.
    EXPECT_TRUE(driver_.Update());
    EXPECT_TRUE(HasItsTable("notes"));

    EXPECT_TRUE(upgrade("drop"));
    EXPECT_FALSE(HasItsTable("notes"));
    EXPECT_EQ(Databases(), "notes|demo");
}

TEST_F(PgsqlDb, NeitherTakesNorDropsADatabaseThatIsNotThePackages)
{
    Sql("CREATE ROLE other; CREATE DATABASE theirs OWNER other; CREATE DATABASE unclaimed;");
    RequestDatabases(R"({"db-name": "theirs", "db-collision": "skip"},
                        {"db-name": "unclaimed", "db-collision": "skip"})");
    EXPECT_FALSE(driver_.Acquire(TIMING_POSTINST));
    EXPECT_EQ(Databases(), "theirs|other unclaimed|postgres");

    // A record that claims both databases is not enough to have them dropped, although the request
    // asks for drops at the uninstall.
    driver_.SetOwn(J(R"({"db-created": ["theirs", "unclaimed"]})"));
    ASSERT_TRUE(driver_.Release(TIMING_POSTUNINST));
    EXPECT_EQ(Databases(), "theirs|other unclaimed|postgres");
}

TEST_F(PgsqlDb, DropsAndAdoptsNoDatabaseOfTheServersOrOfAnotherPackage)
{
    // A bare JSON member, reused below in the request that finally drops both databases.
    const std::string victimsDatabases =
        R"("create-database": [{"db-name": "appdata"}, {"db-name": "common", "db-owner": "postgres"}])";
    ResourceDriver victim(TestPackage("victim"), "pgsql-db",
                          R"({"create-user": true, )" + victimsDatabases + "}");
    ASSERT_TRUE(victim.Acquire(TIMING_POSTINST));
    Sql("CREATE TABLE kept ()", "appdata");
    Sql("CREATE TABLE kept ()", "common");

    // "common" belongs to postgres on the server, so ownership there cannot show which package
    // holds it. Even the entry that matches its name and owner is refused, and the Release that
    // follows each refusal succeeds without dropping anything.
    for (
        const char* entries : {
            R"({"db-name": "appdata", "db-collision": "drop"})",
            R"({"db-name": "common", "db-collision": "drop"})",
            R"({"db-name": "common", "db-collision": "skip"})",
            R"({"db-name": "common", "db-owner": "postgres", "db-collision": "skip"})",
            R"({"db-name": "template1", "db-collision": "skip"}, {"db-name": "postgres", "db-collision": "skip"})",
            R"({"db-name": "postgres", "db-collision": "drop"})",
        }) {
        SCOPED_TRACE(entries);
        RequestDatabases(entries);
        EXPECT_FALSE(driver_.Acquire(TIMING_POSTINST));
        EXPECT_TRUE(driver_.Release(TIMING_POSTUNINST));
    }
    EXPECT_TRUE(HasItsTable("appdata"));
    EXPECT_TRUE(HasItsTable("common"));
    EXPECT_EQ(Databases(), "appdata|victim common|postgres");
    EXPECT_EQ(Sql("SELECT string_agg(pg_get_userbyid(datdba), ' ') FROM pg_database WHERE datname IN "
                  "('postgres', 'template0', 'template1')"),
              "postgres postgres postgres");

    // Nor may it join the role of another package's account, or one with the server's powers, also through
    // another role.
    Sql("CREATE ROLE keeper CREATEROLE; CREATE ROLE runner; GRANT pg_execute_server_program TO runner; "
        "CREATE ROLE chain; GRANT runner TO chain");
    // keeper may create roles, runner holds a server power directly, and chain reaches it through
    // runner, so checking the named group's direct memberships would miss chain.
    for (const char* group : {"victim", "postgres", "pg_execute_server_program", "pg_read_server_files",
                              "keeper", "runner", "chain"}) {
        SCOPED_TRACE(group);
        driver_.SetRequest(
            J(R"({"create-user": true, "grant-user": {"group": [")" + std::string(group) + R"("]}})"));
        EXPECT_FALSE(driver_.Acquire(TIMING_POSTINST));
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM pg_auth_members WHERE member = 'demo'::regrole"), "0");

    // The holder itself still drops what it made.
    victim.SetRequest(J(R"({"create-database": [{"db-name": "common", "db-owner": "postgres",
                                                  "db-collision": "drop"}]})"));
    ASSERT_TRUE(victim.Acquire(TIMING_POSTINST));
    EXPECT_FALSE(HasItsTable("common"));
    victim.SetRequest(J(R"({"drop-db-uninst": true, )" + victimsDatabases + "}"));
    ASSERT_TRUE(victim.Release(TIMING_POSTUNINST));
    EXPECT_EQ(Databases(), "");
}

// A joiner that names the role of a package to come would be in it once the package takes the role up.
TEST_F(PgsqlDb, MakesNoRoleForAJoinerAndTakesUpNoneThatAnotherReaches)
{
    ResourceDriver thief(TestPackage("thief"), "pgsql-db",
                         R"({"create-user": true, "grant-user": {"group": ["vault"]}})");
    // The missing group is not created to satisfy the grant, while thief's own role is made and
    // stays after the refusal.
    EXPECT_FALSE(thief.Acquire(TIMING_POSTINST));
    EXPECT_EQ(Roles(), "thief");

    // As an older library left it for the joiner.
    Sql("CREATE ROLE vault; GRANT vault TO thief");
    ResourceDriver vault(TestPackage("vault"), "pgsql-db",
                         R"({"create-user": true, "drop-user-uninst": true, "drop-db-uninst": true,
                             "create-database": [{"db-name": "vault"}]})");
    EXPECT_FALSE(vault.Acquire(TIMING_POSTINST));
    EXPECT_FALSE(vault.Acquire(TIMING_POSTINST, kTypeUpgrade));
    EXPECT_EQ(Databases(), "");
    Sql("CREATE DATABASE theirs OWNER vault");
    // Succeeds with both drops requested, yet leaves the role and the database it owns, because no
    // Acquire had taken the role up.
    ASSERT_TRUE(vault.Release(TIMING_POSTUNINST));
    EXPECT_EQ(Roles(), "thief vault") << "it was never the package's";
    EXPECT_EQ(Databases(), "theirs|vault");
    Sql("DROP DATABASE theirs");

    // One that nobody else reaches is what an older library, which kept no record of names, made for the
    // package itself.
    Sql("REVOKE vault FROM thief");
    // Together with the empty "db-created" below, this sets up the state described above, in which
    // the upgrade may adopt the role.
    Shell("rm -f '/usr/quor/etc/packages/<shared_names>'");
    vault.SetOwn(J(R"({"db-created": []})"));
    ASSERT_TRUE(vault.Acquire(TIMING_POSTINST, kTypeUpgrade));
    EXPECT_EQ(Databases(), "vault|vault");
    // Still refused now that vault exists, because the role belongs to another package.
    EXPECT_FALSE(thief.Acquire(TIMING_POSTINST));
    EXPECT_EQ(Sql("SELECT count(*) FROM pg_auth_members WHERE member = 'thief'::regrole"), "0");
    ASSERT_TRUE(vault.Release(TIMING_POSTUNINST));
    EXPECT_EQ(Roles(), "thief");
}

TEST_F(PgsqlDb, RefusesBadRequests)
{
    // Several names would mean something else further on: a leading "--" reads as an option, libpq
    // takes "dbname=postgres" and the postgresql: form as connection strings, and a C string would
    // end at the NUL, leaving "cut".
    for (const char* request : {
             R"({"grant-user": {"createdb": true}})",
             R"({"create-database": [{"db-name": "ownerless", "db-collision": "skip"}]})",
             R"({"create-user": true, "grant-user": {"group": "readers"}})",
             R"({"grant-user": {"group": ["--version"]}})",
             R"({"create-database": {}})",
             R"({"create-database": [{"db-name": ""}]})",
             R"({"create-database": [{"db-name": "--help"}]})",
             R"({"create-database": [{"db-name": "dbname=postgres"}]})",
             R"({"create-database": [{"db-name": "postgresql:///postgres"}]})",
             R"({"create-database": [{"db-name": "cut\u0000off"}]})",
         }) {
        driver_.SetRequest(J(request));
        EXPECT_FALSE(driver_.Acquire(TIMING_POSTINST)) << request;
    }
    EXPECT_EQ(Databases(), "");
    // The one request with create-user leaves its role behind, even though its group list is
    // refused for not being an array.
    EXPECT_EQ(Roles(), "demo");
}

TEST_F(PgsqlDb, FailsWhileTheServerIsDown)
{
    RequestDatabases(R"({"db-name": "notes"})");
    ASSERT_TRUE(driver_.Acquire(TIMING_POSTINST));
    Shell("systemctl stop pgsql");

    EXPECT_FALSE(driver_.Acquire(TIMING_POSTINST));
    EXPECT_FALSE(driver_.Release(TIMING_POSTUNINST));
    // The record outlives both failures, so a later Release can still tell that the package made
    // "notes".
    EXPECT_EQ(driver_.Own(), J(R"({"db-created": ["notes"]})"));
}

// A host may take the worker's steps one by one; acting for no package, they take nothing that one holds.
TEST_F(PgsqlDb, TakesItsStepsForAHost)
{
    PgsqlDB pgsql;
    EXPECT_EQ(pgsql.ExecPgSQLCmd("CREATE ROLE readers", "-c"), 0);
    EXPECT_NE(pgsql.ExecPgSQLCmd("CREATE ROLE readers", "-c"), 0);
    EXPECT_TRUE(pgsql.isTypeExist("readers", PgsqlDB::kRole));
    EXPECT_FALSE(pgsql.isTypeExist("readers", PgsqlDB::kDatabase));
    EXPECT_TRUE(pgsql.isTypeExist("template1", PgsqlDB::kDatabase));
    // A value that is neither type also gives false, as a missing name does; the error set tells
    // the two apart.
    EXPECT_FALSE(pgsql.isTypeExist("template1", static_cast<PgsqlDB::_tag_pgsql_type_>(2)));
    EXPECT_EQ(QLIBCErrGet(), CoreError::kBadArgument);

    ASSERT_TRUE(pgsql.CreatePgSQLUser("host"));
    EXPECT_FALSE(pgsql.CreatePgSQLUser("--superuser"));
    EXPECT_EQ(QLIBCErrGet(), CoreError::kBadField);
    // One unusable group refuses the whole grant: readers exists and comes first, but the count
    // below shows that host did not join it.
    EXPECT_FALSE(pgsql.GrantPgSQLUser("host", J(R"({"group": ["readers", "writers"]})")));
    EXPECT_FALSE(pgsql.GrantPgSQLUser("host", J(R"({"group": ["readers", "postgres"]})")));
    EXPECT_EQ(Sql("SELECT count(*) FROM pg_auth_members WHERE member = 'host'::regrole"), "0");
    EXPECT_TRUE(pgsql.GrantPgSQLUser("host", J(R"({"group": ["readers"], "createdb": true})")));
    EXPECT_EQ(Sql("SELECT string_agg(pg_get_userbyid(roleid), ' ' ORDER BY 1) FROM pg_auth_members "
                  "WHERE member = 'host'::regrole"),
              "readers");
    EXPECT_EQ(Sql("SELECT rolcreatedb FROM pg_roles WHERE rolname = 'host'"), "t");

    const Json::Value notes = J(R"({"db-name": "notes", "db-collision": "drop"})");
    ASSERT_TRUE(pgsql.CreatePgSQLDBPure("host", notes));
    // The Pure form ignores "db-collision" and fails on an existing database; CreatePgSQLDB below
    // honours "drop" and recreates it, losing the table.
    EXPECT_FALSE(pgsql.CreatePgSQLDBPure("host", notes));
    EXPECT_TRUE(pgsql.ComparePgSQLDatabaseOwner("notes", "host"));
    EXPECT_FALSE(pgsql.ComparePgSQLDatabaseOwner("notes", "postgres"));
    // A missing database must not pass as one whose owner is the empty string.
    EXPECT_FALSE(pgsql.ComparePgSQLDatabaseOwner("missing", ""));
    Sql("CREATE TABLE kept ()", "notes");
    ASSERT_TRUE(pgsql.CreatePgSQLDB("host", notes));
    EXPECT_FALSE(HasItsTable("notes"));

    ResourceDriver victim(TestPackage("victim"), "pgsql-db",
                          R"({"create-database": [{"db-name": "common", "db-owner": "postgres"}]})");
    ASSERT_TRUE(victim.Acquire(TIMING_POSTINST));
    Sql("CREATE TABLE kept ()", "common");
    for (const char* entry : {
             R"({"db-name": "common", "db-owner": "postgres", "db-collision": "drop"})",
             R"({"db-name": "common", "db-collision": "skip"})",
             R"({"db-name": "postgres", "db-collision": "drop"})",
             R"({"db-name": "template1", "db-collision": "skip"})",
         }) {
        // Acting as postgres, the owner of these databases on the server, gains nothing over
        // acting as host.
        for (const char* user : {"host", "postgres"}) {
            EXPECT_FALSE(pgsql.CreatePgSQLDB(user, J(entry))) << entry << " for " << user;
        }
    }
    EXPECT_TRUE(HasItsTable("common"));
    EXPECT_EQ(Sql("SELECT string_agg(pg_get_userbyid(datdba), ' ') FROM pg_database WHERE datname IN "
                  "('postgres', 'template0', 'template1')"),
              "postgres postgres postgres");

    EXPECT_TRUE(pgsql.DropPgSQLDBPure("notes"));
    EXPECT_FALSE(pgsql.DropPgSQLDBPure("notes"));
    EXPECT_EQ(Databases(), "common|postgres");
}

} // namespace
} // namespace test
