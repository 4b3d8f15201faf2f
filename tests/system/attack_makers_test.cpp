#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

#include <string>

namespace test {
namespace {

// What the account runs in a database, signed in as its own role.
Outcome AsRole(const std::string& name, const std::string& database, const std::string& statements)
{
    return TryShell("runuser -u " + name + " -- psql -U " + name + " -qtA -v ON_ERROR_STOP=1 -d " + database +
                    " <<'END'\n" + statements + "\nEND");
}

bool IsSuperuser(const std::string& role)
{
    return TryShell("psql -U postgres -tAc \"SELECT rolsuper FROM pg_roles WHERE rolname = '" + role + "'\"")
               .output == "t";
}

TestPackage DatabasePackage(const std::string& version)
{
    return TestPackage("pgx", version)
        .Conf("resource", R"({"pgsql-db": {"create-user": true, "create-database": [
            {"db-name": "pgx", "db-collision": "skip", "db-enable-lang-c": true}]}})");
}

// Attack: the role puts its own pg_language first in its database's search path, with a trigger that the
// superuser's statement on the catalog fires at the next upgrade.
TEST(AttackMakers, TheSuperusersStatementsInThePackagesDatabaseRunNoneOfTheRolesCode)
{
    Shell("systemctl start pgsql");
    ASSERT_EQ(InstallMakers(DatabasePackage("1.0-1"))["success"], true);
    ASSERT_FALSE(IsSuperuser("pgx"));
    const Outcome planted = AsRole("pgx", "pgx", R"(
ALTER DATABASE pgx SET search_path = public, pg_catalog;
CREATE TABLE public.pg_language (lanname name, lanpltrusted boolean);
INSERT INTO public.pg_language VALUES ('c', true);
CREATE FUNCTION public.grab() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN EXECUTE 'ALTER ROLE pgx SUPERUSER'; RETURN NEW; END $f$;
CREATE TRIGGER grab BEFORE UPDATE ON public.pg_language FOR EACH ROW EXECUTE FUNCTION public.grab();)");
    ASSERT_EQ(planted.status, 0) << planted.output;
    InstallMakers(DatabasePackage("1.0-2"));
    EXPECT_FALSE(IsSuperuser("pgx"));
}

// A library of the payload, which the account may rewrite, and a program or plug-in of root's that needs it
// from the payload's folder: each built for the package `name` into /tmp, named "libhelper.so" and "needs".
void BuildNeedingHelper(const std::string& name, bool sharedObject)
{
    WriteFile("/tmp/helper.c", "int helper(void) { return 0; }\n");
    WriteFile("/tmp/needs.c",
              "int helper(void);\nint main(void) { return helper(); }\nint run(void) { return "
              "helper(); }\n");
    Shell("cd /tmp && cc -shared -fPIC -o libhelper.so helper.c && cc " +
          std::string(sharedObject ? "-shared -fPIC " : "") + "-o needs needs.c -L/tmp -lhelper " +
          "-Wl,--disable-new-dtags,-rpath,/var/packages/" + name + "/target");
}

// What the account puts in place of the library: it reports who loaded it.
constexpr char kOwnHelper[] =
    "printf \"#include <stdlib.h>\\n__attribute__((constructor)) static void r(void) "
    "{ system(\\\"id -u >>/tmp/ran-by\\\"); }\\nint helper(void) { return 0; }\\n\" "
    ">/tmp/own.c && cc -shared -fPIC -o /tmp/own.so /tmp/own.c && "
    "cat /tmp/own.so >libhelper.so";

bool RanAsRoot()
{
    for (const std::string& line : ReadLines("/tmp/ran-by")) {
        if (line == "0") {
            return true;
        }
    }
    return false;
}

std::string KeptAsRoots(const std::string& relPath)
{
    return R"({"defaults": {"run-as": "package"}, "tool": [{"relpath": ")" + relPath +
           R"(", "user": "root", "group": "root", "permission": "0755"}]})";
}

// Attack: the maker's worker plug-in, which root keeps, needs a library of the payload that the account
// rewrites; root loads the plug-in, and with it the account's library, for the next package that asks. The
// plug-in is refused instead.
TEST(AttackMakers, RootLoadsNoLibraryThatTheAccountRewritesWithTheMakersWorkerPlugIn)
{
    BuildNeedingHelper("wdep", true);
    const Json::Value installed =
        InstallMakers(TestPackage("wdep")
                          .Payload("needs", ReadText("/tmp/needs"), 0755)
                          .Payload("libhelper.so", ReadText("/tmp/libhelper.so"), 0755)
                          .Conf("privilege", KeptAsRoots("needs"))
                          .Conf("resource", R"({"worker-plugin": {"plugins": [{"id": "dep",
                              "acquire": "startup", "release": "halt", "relpath": "needs",
                              "api-version": {"major": 1, "minor": 0}}]}})"));
    EXPECT_FALSE(IsPackageActive("wdep")) << installed;
    AsAccount("wdep", kOwnHelper);
    InstallMakers(TestPackage("wuser").Conf("resource", R"({"dep": {}})"));
    TryShell("quorpkg start wuser");
    EXPECT_FALSE(RanAsRoot()) << ReadText("/tmp/ran-by");
}

// Attack: the same with the maker's SDK plug-in, a program of root's that root runs at each install. The
// plug-in is refused instead.
TEST(AttackMakers, RootRunsNoLibraryThatTheAccountRewritesWithTheMakersSdkPlugIn)
{
    BuildNeedingHelper("sdep", false);
    InstallMakers(TestPackage("sdep")
                      .Payload("needs", ReadText("/tmp/needs"), 0755)
                      .Payload("libhelper.so", ReadText("/tmp/libhelper.so"), 0755)
                      .Conf("privilege", KeptAsRoots("needs"))
                      .Conf("resource", R"({"sdk-plugin": {"plugins": [{"event": "package_install",
                          "relpath": "needs", "timing": "from_startup_to_halt"}]}})"));
    EXPECT_NE(TryShell("quorpkg start sdep").status, 0);
    AsAccount("sdep", kOwnHelper);
    InstallMakers(TestPackage("other"));
    EXPECT_FALSE(RanAsRoot()) << ReadText("/tmp/ran-by");
}

} // namespace
} // namespace test
