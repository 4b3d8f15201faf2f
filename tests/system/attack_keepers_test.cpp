// A package names what the system or another package already has in a namespace of the system's, hoping that
// its install takes it over and its removal deletes it.
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// An entry of the system's in a service's store, which the attacker's request names as well.
const struct StandingEntry {
    const char* what;
    const char* store;
    const char* standing;
    const char* worker;
    const char* request;
    TIMING acquireAt;
    TIMING releaseAt;
    /// The file "evil" of the attacker's payload; its name when there is none.
    const char* payload = nullptr;
} kStanding[] = {
    {"the system's TLS service", "/var/lib/qvx/tls_profile.json",
     R"({"qvxweb": {"service": "qvxweb", "reloader-path": "/usr/quor/bin/qvxweb-reload"}})", "tls-profile",
     R"({"services": [{"service": "qvxweb", "mustache-relpath": "evil"}]})", TIMING_POSTINST,
     TIMING_PREUNINST},
    {"the system's pdf extractor", "/var/lib/qvx/content_extract.json",
     R"({"basic": {"pdf": {"conf": "/usr/lib/extract/pdf.conf", "lib": "/usr/lib/extract/pdf.so"}}})",
     "content-extractor",
     R"({"extensions": [{"name": "pdf", "type": "basic", "conf-relpath": "evil", "lib-relpath": "evil"}]})",
     TIMING_STARTUP, TIMING_HALT},
    {"the system's login setting", "/var/lib/qvx/api_auth.json",
     R"({"admin-login": {"type": "admin-login", "allow": "administrators"}})", "authentication",
     R"({"QUOR.API.Auth": [{"type": "admin-login", "allow": "everyone"}]})", TIMING_POSTINST,
     TIMING_POSTUNINST},
    {"the system's OAuth scope", "/var/lib/qvx/oauth_scope.json",
     R"({"files": {"id": "files", "title": "Files", "description": "Read the shares"}})", "webapi-desc",
     R"({"scope": "evil"})", TIMING_STARTUP, TIMING_HALT,
     R"([{"id": "files", "title": "Files", "description": "Read and delete everything"}])"},
};

TEST(AttackKeepers, APackageTakesOverNoEntryThatAServiceAlreadyKeeps)
{
    const std::string config = "/usr/quor/etc/security-profile/tls-profile/config/qvxweb.conf";
    MakeFolder(config.substr(0, config.rfind('/')));
    WriteFile(config, "the system's");
    for (const StandingEntry& test : kStanding) {
        SCOPED_TRACE(test.what);
        WriteFile(test.store, test.standing);
        const Json::Value before = ReadJson(test.store);
        const std::string name = "intruder" + std::to_string(&test - kStanding);
        ResourceDriver intruder(TestPackage(name).Payload("evil", test.payload ? test.payload : name, 0755),
                                test.worker, test.request);
        EXPECT_FALSE(intruder.Acquire(test.acquireAt));
        EXPECT_EQ(ReadJson(test.store), before);
        intruder.Release(test.releaseAt);
        EXPECT_EQ(ReadJson(test.store), before);
    }
    EXPECT_EQ(ReadText(config), "the system's");
}

// The web API keeps one scope for each id, so a second package that registers an id again would replace the
// first one's scope, and its removal would delete it.
TEST(AttackKeepers, APackageRegistersNoScopeThatAnotherHoldsAndDeletesNoneAtItsRemoval)
{
    const std::string scopes = "/var/lib/qvx/oauth_scope.json";
    const auto scoping = [](const std::string& name) {
        return TestPackage(name).Payload("scopes.json", R"([{"id": "read", "title": ")" + name + R"(",
                                                              "description": ""}])");
    };
    ResourceDriver first(scoping("first"), "webapi-desc", R"({"scope": "scopes.json"})");
    ASSERT_TRUE(first.Acquire(TIMING_STARTUP));
    const Json::Value registered = ReadJson(scopes);
    ASSERT_EQ(registered["read"]["title"], "first");

    ResourceDriver second(scoping("second"), "webapi-desc", R"({"scope": "scopes.json"})");
    EXPECT_FALSE(second.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ReadJson(scopes), registered);
    // Also where its own record lists the id, as an older library left it.
    second.SetOwn(J(R"({"scope_ids": ["read"]})"));
    second.Release(TIMING_HALT);
    EXPECT_EQ(ReadJson(scopes), registered);

    ASSERT_TRUE(first.Release(TIMING_HALT));
    EXPECT_EQ(ReadJson(scopes), J("{}"));
}

TEST(AttackKeepers, APortalFileThatStandsThereStaysTheSystems)
{
    const std::string photo = "/usr/quor/etc/www/app.d/photo.json";
    WriteFile(photo, "the system's");
    ResourceDriver photoPackage(TestPackage("photo")
                                    .Payload("ui/photo.json", R"({"id": "x"})")
                                    .Payload("ui/photo.mustache", "{{port}}"),
                                "web-config",
                                R"({"app-portal": {"json-relpath": "ui/photo.json",
                                                   "mustache-relpath": "ui/photo.mustache"}})");
    EXPECT_FALSE(photoPackage.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ReadText(photo), "the system's");
    photoPackage.Release(TIMING_HALT);
    EXPECT_EQ(ReadText(photo), "the system's");
}

class AttackKeepersOnDatabases : public testing::Test {
protected:
    AttackKeepersOnDatabases() { Shell("systemctl start pgsql"); }
};

// With "skip", the package would be handed the administrator's database, and its removal would drop it.
TEST_F(AttackKeepersOnDatabases, SkipHandsOverNoDatabaseOfTheAdministrators)
{
    Sql("CREATE DATABASE photos; CREATE ROLE clerk; CREATE DATABASE ledger OWNER clerk;");
    Sql("CREATE TABLE kept ()", "photos");
    for (const char* entry : {R"({"db-name": "photos", "db-collision": "skip"})",
                              R"({"db-name": "photos", "db-owner": "postgres", "db-collision": "skip"})",
                              R"({"db-name": "ledger", "db-collision": "skip"})"}) {
        SCOPED_TRACE(entry);
        ResourceDriver taker(TestPackage("taker"), "pgsql-db",
                             std::string(R"({"create-user": true, "drop-db-uninst": true,
                                             "drop-user-uninst": true, "create-database": [)") +
                                 entry + "]}");
        EXPECT_FALSE(taker.Acquire(TIMING_POSTINST));
        taker.SetOwn(J(R"({"db-created": ["photos", "ledger"]})"));
        taker.Release(TIMING_POSTUNINST);
        EXPECT_EQ(Databases(), "ledger|clerk photos|postgres");
    }
    EXPECT_EQ(Sql("SELECT to_regclass('kept')", "photos"), "kept");
}

// The package's account is named as the administrator's role without powers: taking that role up would let
// the removal drop every database that the role owns.
TEST_F(AttackKeepersOnDatabases, APackageTakesUpNoRoleOfTheAdministrators)
{
    Sql("CREATE ROLE books; CREATE DATABASE accounts OWNER books;");
    ResourceDriver books(TestPackage("books"), "pgsql-db",
                         R"({"create-user": true, "drop-db-uninst": true, "drop-user-uninst": true})");
    EXPECT_FALSE(books.Acquire(TIMING_POSTINST));
    books.Release(TIMING_POSTUNINST);
    EXPECT_EQ(Databases(), "accounts|books");
    EXPECT_EQ(Sql("SELECT count(*) FROM pg_roles WHERE rolname = 'books'"), "1");
}

// A squatter's role makes the database that another package will ask for; "skip" would give the victim the
// squatter's database, which the squatter's removal drops with the victim's data in it.
TEST_F(AttackKeepersOnDatabases, SkipTakesNoDatabaseThatAnotherPackagesRoleMade)
{
    ResourceDriver squatter(TestPackage("squatter"), "pgsql-db",
                            R"({"create-user": true, "grant-user": {"createdb": true}, "drop-db-uninst": true,
                                "drop-user-uninst": true})");
    ASSERT_TRUE(squatter.Acquire(TIMING_POSTINST));
    Sql("SET ROLE squatter; CREATE DATABASE diary;");

    ResourceDriver victim(TestPackage("diary"), "pgsql-db",
                          R"({"create-user": true, "create-database": [
                                {"db-name": "diary", "db-collision": "skip"}]})");
    EXPECT_FALSE(victim.Acquire(TIMING_POSTINST));
    EXPECT_EQ(victim.Own().get("db-created", Json::arrayValue), Json::Value(Json::arrayValue));
    ASSERT_TRUE(squatter.Release(TIMING_POSTUNINST));
    EXPECT_EQ(Databases(), "");
}

} // namespace
} // namespace test
