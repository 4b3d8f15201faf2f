#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using QUORPackageTool::kTypeUpgrade;

const std::string kNginx = "/usr/local/etc/nginx/";
const std::string kPortals = "/usr/quor/etc/www/app.d";
const std::string kUserData = "/usr/quor/etc/packages/demo/AppPortal.json";

TestPackage WebPackage(const std::string& name = "demo")
{
    return TestPackage(name)
        .Payload("abc", "# abc")
        .Payload("nginx/app.conf", "# app")
        .Payload("conf/é.conf", "# accent")
        .Payload("ui/demo.json", R"({"id": "Demo.App", "application": "Demo", "port": 8100})")
        .Payload("ui/site.mustache", "listen {{port}};");
}

// The fragments in the given folders, by the type that begins their names.
Strings TypesIn(const Strings& folders)
{
    Strings types;
    for (const std::string& folder : folders) {
        for (const std::string& name : List(kNginx + folder)) {
            types.push_back(name.substr(0, name.find('.')));
        }
    }
    return types;
}

Strings Enabled()
{
    return TypesIn({"conf.d", "sites-enabled"});
}

Strings Registered()
{
    return TypesIn({"conf.d-available", "sites-available"});
}

constexpr char kFragments[] = R"({"nginx-static-config": {
    "enable": [{"type": "www", "relpath": "nginx/app.conf"}, {"type": "http", "relpath": "abc"},
               {"type": "www", "relpath": "nginx/app.conf"}],
    "disable": [{"type": "server", "relpath": "conf/é.conf"}, {"type": "http", "relpath": "abc"}]}})";

TEST(NginxStaticConfig, FragmentsFollowTheLifeOfThePackage)
{
    ResourceDriver driver(WebPackage(), "web-config", kFragments);

    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    EXPECT_EQ(driver.Own(), J(R"({"ngx-static-linked": {"available_ready": true,
        "install": [{"isSite": false, "source": "/var/packages/demo/target/abc",
                     "target": "http.pkg-static.demo-193485963.conf"}],
        "enable": [{"isSite": false, "source": "/var/packages/demo/target/nginx/app.conf",
                    "target": "www.pkg-static.demo-1440096461.conf"}],
        "disable": [{"isSite": true, "source": "/var/packages/demo/target/conf/é.conf",
                     "target": "server.pkg-static.demo-2165259994.conf"}]}})"));
    EXPECT_EQ(Enabled(), (Strings{"http", "server"}));

    // From here on only the record counts.
    driver.SetRequest(J(R"({"nginx-static-config": {"enable": [{"type": "unknown", "relpath": "abc"}]}})"));
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(Enabled(), (Strings{"http", "www"}));
    EXPECT_EQ(ReadText(kNginx + "conf.d/www.pkg-static.demo-1440096461.conf"), "# app");

    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(Enabled(), (Strings{"http", "server"}));

    ASSERT_TRUE(driver.Release(TIMING_PREUNINST));
    EXPECT_EQ(Enabled(), Strings{});
    EXPECT_EQ(Registered(), Strings{});
    EXPECT_EQ(driver.Own(), J(R"({"ngx-static-linked": {}})"));
}

TEST(NginxStaticConfig, StartAndStopRegisterWhenTheRecordIsLost)
{
    ResourceDriver driver(WebPackage(), "web-config", kFragments);
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(Enabled(), (Strings{"http", "www"}));

    driver.SetOwn(J(R"({"ngx-static-linked": "garbled"})"));
    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(Enabled(), (Strings{"http", "server"}));
    EXPECT_EQ(driver.Own()["ngx-static-linked"]["available_ready"], true);
}

// A fragment of the package's form that the package does not hold is another's, whatever its name says.
TEST(NginxStaticConfig, UninstallWithdrawsThePackagesFragmentsAndNoOthers)
{
    ResourceDriver driver(WebPackage("my.app"), "web-config", kFragments);
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    const Strings others = {"app.conf",
                            "http.pkg-static.my.app-7.conf",
                            "unrecorded.pkg-static.my.app-7.conf",
                            "www.pkg-static.my.app-.conf",
                            "www.pkg-static.my.app-1-2.conf",
                            "www.pkg-static.my.app-1.conf.bak",
                            "www.pkg-static.my.app-extra-5.conf",
                            "www.pkg-static.not.my.app-1.conf",
                            "www.pkg-static.x.pkg-static.my.app-7.conf"};
    const std::string folder = kNginx + "conf.d-available/";
    for (const std::string& name : others) {
        WriteFile(folder + name, "");
    }

    ASSERT_TRUE(driver.Release(TIMING_PREUNINST));
    EXPECT_EQ(List(folder), others);
    EXPECT_EQ(List(kNginx + "sites-available"), Strings{});
}

// A file under the name of a fragment or of its link that the package does not hold is the system's: the
// install is refused, and neither it nor the removal replaces or removes that file.
TEST(NginxStaticConfig, AFileUnderAFragmentsNameThatThePackageDoesNotHoldStaysAsItIs)
{
    const std::string fragment = "www.pkg-static.demo-1440096461.conf";
    for (const std::string folder : {"conf.d-available/", "conf.d/"}) {
        SCOPED_TRACE(folder);
        const std::string path = kNginx + folder + fragment;
        MakeFolder(kNginx + folder);
        WriteFile(path, "the system's");
        ResourceDriver driver(
            WebPackage(), "web-config",
            R"({"nginx-static-config": {"enable": [{"type": "www", "relpath": "nginx/app.conf"}]}})");

        EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
        EXPECT_EQ(ReadText(path), "the system's");
        driver.Release(TIMING_PREUNINST);
        EXPECT_EQ(ReadText(path), "the system's");
        EXPECT_EQ(Registered(), folder == "conf.d/" ? Strings{} : Strings{"www"});
        Shell("rm -f " + path);
    }
}

// The fragments that an older library registered, which the gate never recorded, are the package's where
// its record shows the worker: an upgrade and the removal withdraw them.
TEST(NginxStaticConfig, FragmentsThatAnOlderLibraryRegisteredAreWithdrawn)
{
    ResourceDriver driver(WebPackage(), "web-config", kFragments);
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    Shell("rm -f '/usr/quor/etc/packages/<shared_names>'");

    ASSERT_TRUE(driver.Release(TIMING_PREUNINST, kTypeUpgrade));
    EXPECT_EQ(Registered(), Strings{});
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST, kTypeUpgrade));
    EXPECT_EQ(Enabled(), (Strings{"http", "server"}));
    Shell("rm -f '/usr/quor/etc/packages/<shared_names>'");
    ASSERT_TRUE(driver.Release(TIMING_PREUNINST));
    EXPECT_EQ(Registered(), Strings{});
    EXPECT_EQ(Enabled(), Strings{});
}

// Root keeps the fragment as its own, but a file that it has the web server read need not be root's: the
// package's account would then write root's web server's configuration or code, or lay a link where its
// master, as root, writes a log or makes a folder for the workers.
TEST(NginxStaticConfig, RefusesAFragmentThatHasTheWebServerReadAFileThatIsNotRootsAlone)
{
    const auto enabling = [](const char* fragment) {
        return ResourceDriver(
            TestPackage("demo").Payload("nginx/app.conf", fragment), "web-config",
            R"({"nginx-static-config": {"enable": [{"type": "www", "relpath": "nginx/app.conf"}]}})");
    };
    const char* const kRefused[] = {
        "include /var/packages/demo/var/*.conf;",
        "server {\n  location / { include '/var/packages/demo/target/x.conf'; }\n}",
        "# mine\ninclude ../../var/packages/demo/var/x.conf;",
        "include /usr/local/etc/nginx/../../../../volume1/x.conf;",
        "include /etc/nginx$x/a.conf;",
        "load_module /var/packages/demo/target/m.so;",
        "js_import main from /var/packages/demo/target/x.js;",
        "content_by_lua_file /volume1/x.lua;",
        "set_by_lua_file $v /volume1/x.lua;",
        "lua_package_path '/etc/nginx/?.lua;/var/packages/demo/?.lua;;';",
        "include \"/etc/nginx/a.conf;",
        // Its master writes these as root, or makes the folder and hands it to the workers' user.
        "access_log /var/packages/demo/var/access.log combined;",
        "location /a { error_log /volume1/@appdata/demo/error.log debug; }",
        "client_body_temp_path /var/packages/demo/var/body 1 2;",
        "proxy_cache_path /tmp/demo keys_zone=demo:1m;",
        "access_log /var/log/$host.log;",
        "server { proxy_ssl_certificate_key /var/packages/demo/etc/key.pem; }",
    };
    for (const char* fragment : kRefused) {
        SCOPED_TRACE(fragment);
        ResourceDriver driver = enabling(fragment);
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_EQ(driver.Errors(), J(R"([{"key": "pkgmgr:setting_is_refused",
                                         "message": "/var/packages/demo/target/nginx/app.conf"}])"));
        EXPECT_EQ(Registered(), Strings{});
    }
    const char* const kAccepted[] = {
        "# include /var/packages/demo/var/*.conf;\nlocation = /a { return 200 'include /var/packages/x;'; }",
        "include mime.types; include /usr/local/etc/nginx/conf.d/x.conf;\n"
        "location /s { root /var/packages/demo/target/www; set_by_lua_file $v /etc/nginx/a.lua; }",
        "access_log off; error_log stderr; error_log memory:1m;\n"
        "location /l { access_log syslog:server=unix:/dev/log; error_log /var/log/nginx/demo.log warn; }\n"
        "location /p { proxy_temp_path /var/lib/nginx/demo; ssl_certificate /etc/ssl/demo.pem;\n"
        "  auth_basic_user_file /var/packages/demo/etc/users; access_log /var/log/demo.log; }",
    };
    for (const char* fragment : kAccepted) {
        SCOPED_TRACE(fragment);
        ResourceDriver driver = enabling(fragment);
        EXPECT_TRUE(driver.Acquire(TIMING_STARTUP));
        EXPECT_EQ(Registered(), Strings{"www"});
        EXPECT_TRUE(driver.Release(TIMING_HALT));
        driver.Release(TIMING_PREUNINST);
    }
}

TEST(NginxStaticConfig, ABadEntryFailsAndLeavesNoRecord)
{
    ResourceDriver driver(WebPackage(), "web-config");
    MakeLink("/etc/shadow", driver.Target("link"));
    for (const std::string entry : {
             R"("abc")",
             R"({"type": "www"})",
             R"({"type": "www", "relpath": 5})",
             R"({"type": "Server", "relpath": "abc"})",
             R"({"type": "www", "relpath": "../../../etc/passwd"})",
             R"({"type": "www", "relpath": "link"})",
             R"({"type": "www", "relpath": "missing"})",
         }) {
        SCOPED_TRACE(entry);
        driver.SetRequest(J(R"({"nginx-static-config": {"disable": [)" + entry + "]}}"));
        EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
        EXPECT_EQ(driver.Own(), J(R"({"ngx-static-linked": {}})"));
        EXPECT_EQ(Registered(), Strings{});
    }
}

constexpr char kPortal[] =
    R"({"app-portal": {"json-relpath": "ui/demo.json", "mustache-relpath": "ui/site.mustache"}})";

TEST(AppPortal, IsPublishedWhileThePackageRuns)
{
    ResourceDriver driver(WebPackage(), "web-config", kPortal);
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    EXPECT_FALSE(Exists(kUserData));
    EXPECT_EQ(List(kPortals), Strings{});

    // A file that stands under the name unrecorded is someone else's, and stays as it is.
    WriteFile(kPortals + "/demo.mustache", "left over {{port}}");
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ReadText(kPortals + "/demo.mustache"), "left over {{port}}");
    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(List(kPortals), Strings{"demo.mustache"});
    Shell("rm " + kPortals + "/demo.mustache");

    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(driver.Own()["linked"],
              J("[\"" + kPortals + "/demo.json\", \"" + kPortals + "/demo.mustache\"]"));
    EXPECT_EQ(ReadText(kNginx + "sites-enabled/server.app-portal.demo.conf"), "listen 8100;");

    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(List(kPortals), Strings{});
    EXPECT_EQ(Enabled(), Strings{});
    EXPECT_EQ(driver.Own(), J(R"({"linked": []})"));
}

TEST(AppPortal, AFailedStartLeavesNothingPublished)
{
    const struct {
        std::string request;
        std::string message;
    } cases[] = {
        {R"("json-relpath": "ui/demo.json")", "Illegal format, relpath key [mustache-relpath] not found."},
        {R"("json-relpath": "ui/", "mustache-relpath": "ui/site.mustache")", "Error file path [ui/]."},
        {R"("json-relpath": "abc", "mustache-relpath": "ui/site.mustache")",
         "[abc] is not a valid filename extension of json-file."},
        {R"("json-relpath": "ui/demo.json", "mustache-relpath": "../a.mustache")",
         "Illegal path [../a.mustache]."},
    };
    ResourceDriver driver(WebPackage(), "web-config");
    SystemLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Json::Value request = J(kFragments);
        request["app-portal"] = J("{" + c.request + "}");
        driver.SetRequest(request);

        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(List(kPortals), Strings{});
        EXPECT_EQ(Enabled(), (Strings{"http", "server"}));
    }
}

TEST(AppPortal, UserSettingsSurviveAnUpgradeButNotAnUninstall)
{
    ResourceDriver driver(WebPackage(), "web-config", kPortal);
    WriteFile(kUserData, R"({"id": "Old.App", "application": "Old", "port": 9000})");

    ASSERT_TRUE(driver.Release(TIMING_PREUNINST, kTypeUpgrade));
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST, kTypeUpgrade));
    EXPECT_EQ(ReadJson(kUserData), J(R"({"id": "Demo.App", "application": "Demo", "port": 9000})"));

    ASSERT_TRUE(driver.Release(TIMING_PREUNINST));
    EXPECT_FALSE(Exists(kUserData));
}

TEST(AppPortal, SettingsBehindALinkLeakNoFileOfRoots)
{
    ResourceDriver driver(WebPackage(), "web-config", kPortal);
    const std::string secret = R"({"id": "Root.Secret", "application": "Secret", "key": "private"})";
    WriteFile("/etc/secret.json", secret, 0600);
    MakeLink("/etc/secret.json", kUserData);

    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST, kTypeUpgrade));
    EXPECT_EQ(ReadText("/etc/secret.json"), secret);
    EXPECT_EQ(ReadJson(kUserData), J(R"({"id": "Demo.App", "application": "Demo"})"));
}

TEST(AppPortal, OnlyRootsPlainSettingsReachTheWebServer)
{
    const std::string site = kNginx + "sites-enabled/server.app-portal.demo.conf";
    const struct {
        const char* settings;
        const char* owner;
        const char* listens;
    } cases[] = {
        {R"({"port": 9000})", "root", "listen 9000;"},
        {R"({"port": 9000})", "nobody", "listen 8100;"},
        {R"({"port": "8100; } server { root /etc"})", "root", "listen 8100;"},
        {R"({"port": 70000})", "root", "listen 8100;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " of " + c.owner);
        ResourceDriver driver(WebPackage(), "web-config", kPortal);
        WriteFile(kUserData, c.settings);
        Shell(std::string("chown ") + c.owner + " " + kUserData);
        ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
        EXPECT_EQ(ReadText(site), c.listens);

        // An upgrade keeps no setting that root did not write or that cannot stand in a configuration.
        ASSERT_TRUE(driver.Acquire(TIMING_POSTINST, kTypeUpgrade));
        const Json::Value kept = ReadJson(kUserData);
        EXPECT_EQ(kept.isMember("port"), std::string(c.listens) == "listen 9000;") << kept;
        ASSERT_TRUE(driver.Release(TIMING_HALT));
        ASSERT_TRUE(driver.Release(TIMING_PREUNINST));
    }

    // A definition whose value the site uses, and that cannot stand there, publishes no site.
    ResourceDriver driver(WebPackage().Payload("ui/demo.json", R"({"id": "Demo.App", "port": "1; }"})"),
                          "web-config", kPortal);
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_FALSE(Exists(site));
}

TEST(AppPortal, AFailedUninstallKeepsTheSettingsButNotTheFragments)
{
    Json::Value request = J(kFragments);
    request["app-portal"] = J(kPortal)["app-portal"];
    ResourceDriver driver(WebPackage(), "web-config");
    driver.SetRequest(request);
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    WriteFile(kUserData, R"({"id": "Demo.App"})");
    WriteFile(kNginx + "sites-enabled/server.app-portal.demo.conf/in-the-way", "");

    EXPECT_FALSE(driver.Release(TIMING_PREUNINST));
    EXPECT_TRUE(Exists(kUserData));
    EXPECT_EQ(Registered(), Strings{});
}

TEST(AppPortal, InstallFailsOnAnUnreadableDefinition)
{
    ResourceDriver driver(WebPackage().Payload("ui/demo.json", "{broken"), "web-config", kPortal);
    EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));

    driver.SetRequest(J(R"({"app-portal": {"json-relpath": "ui/other.json"}, "nginx-static-config": []})"));
    EXPECT_TRUE(driver.Acquire(TIMING_POSTINST)) << "only <package>.json is read at install";
    EXPECT_EQ(driver.Own(), J(R"({"linked": []})"));
}

} // namespace
} // namespace test
