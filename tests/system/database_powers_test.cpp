#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// What a local account may run in a database as the role that it names.
Outcome AsAccount(const std::string& account, const std::string& role, const std::string& statements,
                  const std::string& database)
{
    return TryShell("runuser -u " + account + " -- psql -U " + role + " -qtA -v ON_ERROR_STOP=1 -d " +
                    database + " <<'END'\n" + statements + "\nEND");
}

// What the package's account may run in its database, where it signs in as its own role.
Outcome AsPackagesRole(const std::string& statements, const std::string& database)
{
    return AsAccount("demo", "demo", statements, database);
}

TEST(DatabasePowers, ALocalAccountSignsInAsNoRoleButItsOwn)
{
    Shell("systemctl start pgsql");
    ResourceDriver driver(TestPackage("demo"), "pgsql-db");
    driver.SetRequest(J(R"({"create-user": true})"));
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));

    // The superuser runs programs as the server's account, and the package's role reaches its data.
    const std::pair<const char*, const char*> strangers[] = {
        {"nobody", "postgres"}, {"nobody", "demo"}, {"demo", "postgres"}};
    for (const auto& [account, role] : strangers) {
        SCOPED_TRACE(std::string(account) + " as " + role);
        EXPECT_NE(AsAccount(account, role, "COPY (SELECT 1) TO PROGRAM 'id -un >/tmp/server-ran'", "postgres")
                      .status,
                  0);
    }
    EXPECT_FALSE(Exists("/tmp/server-ran")) << ReadText("/tmp/server-ran");
    EXPECT_EQ(AsPackagesRole("SELECT current_user", "postgres").output, "demo");
}

TEST(DatabasePowers, APackagesRoleLoadsNoCodeIntoTheServer)
{
    Shell("systemctl start pgsql");
    ResourceDriver driver(TestPackage("demo"), "pgsql-db");
    driver.SetRequest(J(R"({"create-user": true, "create-database": [
        {"db-name": "demo", "db-enable-lang-c": true}]})"));
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    ASSERT_EQ(AsPackagesRole("SELECT current_user", "demo").output, "demo");
    ASSERT_EQ(AsPackagesRole("SELECT rolsuper FROM pg_roles WHERE rolname = 'demo'", "demo").output, "f");

    // A library of the account's own, which runs as soon as the server loads it.
    WriteFile("/tmp/mine.c", "#include <stdlib.h>\n__attribute__((constructor)) static void run(void) "
                             "{ system(\"id -un >/tmp/server-ran\"); }\n");
    Shell("cc -shared -fPIC -o /tmp/mine.so /tmp/mine.c && chmod 755 /tmp/mine.so");
    const Outcome defined =
        AsPackagesRole("CREATE FUNCTION mine() RETURNS int AS '/tmp/mine.so', 'mine' LANGUAGE c", "demo");
    EXPECT_NE(defined.status, 0);
    EXPECT_FALSE(Exists("/tmp/server-ran")) << ReadText("/tmp/server-ran");
}

} // namespace
} // namespace test
