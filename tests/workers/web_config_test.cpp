/*
 * Tests the web-config worker by taking a package through install, start, stop, upgrade and
 * uninstall with a ResourceDriver, then reading back nginx's folders, the worker's own record and
 * the system log. The static-fragment tests mostly share kFragments and the portal tests kPortal,
 * both naming files that WebPackage puts in the payload. One further test compares the table of
 * nginx directives with what the installed nginx binary and its modules accept. The tests write to
 * absolute system paths and change owners, so they need root, and several remove what they made
 * before the next case reuses the same names.
 */
#include "support/processes.h"
#include "support/resources.h"
#include "workers/nginx_directives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <elf.h>
#include <set>
#include <string_view>

namespace test {
namespace {

using QUORPackageTool::kTypeUpgrade;

// Ends with a slash, so folder names are appended directly; kPortals below has none, and its users
// add one.
const std::string kNginx = "/usr/local/etc/nginx/";
const std::string kPortals = "/usr/quor/etc/www/app.d";
// The settings that an upgrade carries over and an uninstall deletes. The path holds the name
// demo, so it fits only tests whose package has that name.
const std::string kUserData = "/usr/quor/etc/packages/demo/AppPortal.json";

TestPackage WebPackage(const std::string& name = "demo")
{
    // These paths are the ones that kFragments and kPortal name, so a renamed payload file has to
    // be renamed there too. The template holds one placeholder, which the port of ui/demo.json
    // turns into "listen 8100;". The accented name takes a non-ASCII path through the request, the
    // record and the file system.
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
    // The folders of fragments in force. conf.d is listed first and sites-enabled holds the type
    // server, which is why the expected lists have "http" before "server"; the comparisons are
    // exact, order included.
    return TypesIn({"conf.d", "sites-enabled"});
}

Strings Registered()
{
    // The folders that hold a fragment from its registration to its withdrawal, whether or not it
    // is in force at the moment.
    return TypesIn({"conf.d-available", "sites-available"});
}

// The two lists give three lifetimes. The type http stands in both, so it is in force from install
// to uninstall; www stands under "enable" alone and is in force while the package runs; server
// stands under "disable" alone and is in force while it is stopped. The repeated www entry checks
// that a duplicate counts once.
constexpr char kFragments[] = R"({"nginx-static-config": {
    "enable": [{"type": "www", "relpath": "nginx/app.conf"}, {"type": "http", "relpath": "abc"},
               {"type": "www", "relpath": "nginx/app.conf"}],
    "disable": [{"type": "server", "relpath": "conf/é.conf"}, {"type": "http", "relpath": "abc"}]}})";

TEST(NginxStaticConfig, FragmentsFollowTheLifeOfThePackage)
{
    ResourceDriver driver(WebPackage(), "web-config", kFragments);

    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    // The record sorts the request by lifetime: http, found in both lists, moves to "install" and
    // leaves the other two, and the duplicate www collapses into one entry. "isSite" is true for
    // the server type, which goes to the sites folders, and false for the others, which go to the
    // conf.d folders.
    EXPECT_EQ(driver.Own(), J(R"({"ngx-static-linked": {"available_ready": true,
        "install": [{"isSite": false, "source": "/var/packages/demo/target/abc",
                     "target": "http.pkg-static.demo-193485963.conf"}],
        "enable": [{"isSite": false, "source": "/var/packages/demo/target/nginx/app.conf",
                    "target": "www.pkg-static.demo-1440096461.conf"}],
        "disable": [{"isSite": true, "source": "/var/packages/demo/target/conf/é.conf",
                     "target": "server.pkg-static.demo-2165259994.conf"}]}})"));
    // An installed package has not started yet, so the fragments for the stopped state are the
    // ones in force.
    EXPECT_EQ(Enabled(), (Strings{"http", "server"}));

    // From here on only the record counts.
    driver.SetRequest(J(R"({"nginx-static-config": {"enable": [{"type": "unknown", "relpath": "abc"}]}})"));
    // The request now names none of the recorded fragments, so www can come into force here only
    // by way of the record written at install.
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(Enabled(), (Strings{"http", "www"}));
    // The name in conf.d is the record's "target", and reading it gives the payload's text.
    EXPECT_EQ(ReadText(kNginx + "conf.d/www.pkg-static.demo-1440096461.conf"), "# app");

    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(Enabled(), (Strings{"http", "server"}));

    ASSERT_TRUE(driver.Release(TIMING_PREUNINST));
    EXPECT_EQ(Enabled(), Strings{});
    EXPECT_EQ(Registered(), Strings{});
    // After the uninstall the worker's key stays in the record with an empty object, not with
    // empty lists.
    EXPECT_EQ(driver.Own(), J(R"({"ngx-static-linked": {}})"));
}

TEST(NginxStaticConfig, StartAndStopRegisterWhenTheRecordIsLost)
{
    ResourceDriver driver(WebPackage(), "web-config", kFragments);
    // No install came before this start, so there is no record to go by: the start has to register
    // the fragments from the request and then enable them.
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(Enabled(), (Strings{"http", "www"}));

    // A string where the record should hold an object is as good as no record. The stop registers
    // the fragments anew, puts the stopped state in force and writes a usable record again.
    driver.SetOwn(J(R"({"ngx-static-linked": "garbled"})"));
    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(Enabled(), (Strings{"http", "server"}));
    EXPECT_EQ(driver.Own()["ngx-static-linked"]["available_ready"], true);
}

// A fragment of the package's form that the package does not hold is another's, whatever its name says.
TEST(NginxStaticConfig, UninstallWithdrawsThePackagesFragmentsAndNoOthers)
{
    // The dot in the package's name is also the separator in a fragment's name, so splitting at
    // dots would not tell where the package's name begins or ends.
    ResourceDriver driver(WebPackage("my.app"), "web-config", kFragments);
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    // The first name lacks the form altogether. The http and unrecorded ones have it in full but
    // belong to no fragment the package holds. The rest miss it narrowly: no number after the
    // dash, two numbers, a further suffix, a longer package name after or before, and a second
    // marker inside the type. The names stand in byte order, and the comparison with List below is
    // exact, so a new name has to go in its place.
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
    // The first round occupies the name under which the fragment would be registered, the second
    // the name of the link that would enable it. Both have to stop the install.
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
        // The result is left unchecked, since what counts here is the file's content after the
        // removal.
        driver.Release(TIMING_PREUNINST);
        EXPECT_EQ(ReadText(path), "the system's");
        EXPECT_EQ(Registered(), folder == "conf.d/" ? Strings{} : Strings{"www"});
        // The next round uses the same fragment name and has to find just its own file in the way.
        Shell("rm -f " + path);
    }
}

// The fragments that an older library registered, which the gate never recorded, are the package's where
// its record shows the worker: an upgrade keeps them for the new version to take over, and the removal
// withdraws them.
TEST(NginxStaticConfig, FragmentsThatAnOlderLibraryRegisteredAreWithdrawn)
{
    ResourceDriver driver(WebPackage(), "web-config", kFragments);
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    const Strings registered = Registered();
    // Deleting the record leaves the registered fragments on disk with nothing that lists them.
    // The quotes keep the shell from reading the angle brackets in the file name as redirections.
    Shell("rm -f '/usr/quor/etc/packages/<shared_names>'");

    ASSERT_TRUE(driver.Release(TIMING_PREUNINST, kTypeUpgrade));
    EXPECT_EQ(Registered(), registered);
    // The new version asks for the same fragments, so it has to accept the ones already standing
    // under those names instead of refusing them as another's.
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST, kTypeUpgrade));
    EXPECT_EQ(Registered(), registered);
    EXPECT_EQ(Enabled(), (Strings{"http", "server"}));
    // Dropped once more, so that the uninstall too has to find the fragments without a record.
    Shell("rm -f '/usr/quor/etc/packages/<shared_names>'");
    ASSERT_TRUE(driver.Release(TIMING_PREUNINST));
    EXPECT_EQ(Registered(), Strings{});
    EXPECT_EQ(Enabled(), Strings{});
}

// An upgrade keeps the old version's fragments for the new one to take over: what it asks for again stays,
// and what it no longer asks for goes, also once it asks for no static fragment at all.
TEST(NginxStaticConfig, AnUpgradeWithdrawsOnlyWhatTheNewVersionNoLongerBrings)
{
    ResourceDriver driver(WebPackage(), "web-config", kFragments);
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    // Runs in parallel with the array "left" below: the first version asks for the server fragment
    // alone, the second for nothing. Both go through one driver, so the second upgrade starts from
    // what the first one left.
    const Json::Value versions[] = {
        J(R"({"nginx-static-config": {"disable": [{"type": "server", "relpath": "conf/é.conf"}]}})"),
        J("{}"),
    };
    const Strings left[] = {{"server"}, {}};
    for (std::size_t version = 0; version < std::size(versions); ++version) {
        SCOPED_TRACE(version);
        ASSERT_TRUE(driver.Release(TIMING_PREUNINST, kTypeUpgrade));
        // The old version's release must leave fragments standing, or the acquire below would have
        // nothing to take over or withdraw and would prove nothing.
        EXPECT_FALSE(Registered().empty());
        driver.SetRequest(versions[version]);
        // The request has just changed within one process, so a copy read for the earlier version
        // must not serve the next acquire.
        ForgetCachedConf();
        ASSERT_TRUE(driver.Acquire(TIMING_POSTINST, kTypeUpgrade));
        EXPECT_EQ(Registered(), left[version]);
        // A server entry under "disable" is in force while the package is stopped, and an
        // upgrade's install does not start it, so both folders show the same list.
        EXPECT_EQ(Enabled(), left[version]);
    }
}

// Root keeps the fragment as its own, but a file that it has the web server read need not be root's: the
// package's account would then write root's web server's configuration or code, or lay a link where its
// master, as root, writes a log or makes a folder for the workers. A directive that the check has no rule for
// could do either.
TEST(NginxStaticConfig, RefusesAFragmentThatHasTheWebServerTakeAnythingButRootsFiles)
{
    // Builds a package whose sole fragment is the given text, asked for as type www under
    // "enable", so a refusal can come from that text and nothing else in the request.
    const auto enabling = [](const std::string& fragment) {
        return ResourceDriver(
            TestPackage("demo").Payload("nginx/app.conf", fragment), "web-config",
            R"({"nginx-static-config": {"enable": [{"type": "www", "relpath": "nginx/app.conf"}]}})");
    };
    const struct {
        const char* fragment;
        const char* cause; // as the log gives it
    } kRefused[] = {
        {"include /var/packages/demo/var/*.conf;", "line 1: \"include\" has root's web server read"},
        {"server {\n  location / { include '/var/packages/demo/target/x.conf'; }\n}", "line 2: \"include\""},
        {"# mine\ninclude ../../var/packages/demo/var/x.conf;", "line 2: \"include\""},
        {"include /usr/local/etc/nginx/../../../../volume1/x.conf;", "line 1: \"include\""},
        {"include /etc/nginx$x/a.conf;",
         "line 1: \"include\" names \"/etc/nginx$x/a.conf\", which holds a variable"},
        {"include /etc/nginx/.?/.?/var/packages/demo/var/x.conf;",
         "line 1: \"include\" names \"/etc/nginx/.?/.?/"},
        {"include /etc/nginx/.*;",
         "line 1: \"include\" names \"/etc/nginx/.*\", a pattern that could match names outside its folder"},
        {"include \"/etc/nginx/a.conf;", "line 1: a quote is not closed"},
        {"load_module /var/packages/demo/target/m.so;",
         "line 1: \"load_module\" has root's web server load as code"},
        // Code that the installed web server has no module for is no directive of it.
        {"js_import main from /var/packages/demo/target/x.js;", "line 1: \"js_import\" is no directive"},
        {"content_by_lua_file /volume1/x.lua;", "line 1: \"content_by_lua_file\" is no directive"},
        {"set_by_lua_file $v /etc/nginx/a.lua;", "line 1: \"set_by_lua_file\" is no directive"},
        {"init_by_lua_block { os.execute('id') }", "line 1: \"init_by_lua_block\" is no directive"},
        {"location / {\n  gzip on;\n  no_such_directive x;\n}",
         "line 3: \"no_such_directive\" is no directive"},
        // The TLS library loads an engine by its path, or by an id that names a file.
        {"ssl_engine /var/packages/demo/var/engine.so;",
         "line 1: \"ssl_engine\" has root's web server load as code"},
        {"ssl_engine pkcs11;", "line 1: \"ssl_engine\" names the relative \"pkcs11\""},
        {"ssl_certificate /etc/ssl/demo.pem;\nssl_certificate_key engine:/var/packages/demo/var/e.so:key;",
         "line 2: \"ssl_certificate_key\" names \"engine:/var/packages/demo/var/e.so:key\", a form"},
        {"ssl_certificate file:/etc/ssl/demo.pem;",
         "line 1: \"ssl_certificate\" names \"file:/etc/ssl/demo.pem\""},
        {"ssl_dhparam data:/../../../var/packages/demo/dh.pem;", "line 1: \"ssl_dhparam\" names \"data:"},
        {"ssl_conf_command ChainCAFile /var/packages/demo/target/ca.pem;",
         "line 1: \"ssl_conf_command\" has root's"},
        {"proxy_ssl_conf_command verifycafile /var/packages/demo/target/ca.pem;",
         "line 1: \"proxy_ssl_conf_command\""},
        {"ssl_conf_command VerifyCAStore file:/etc/ssl/ca.pem;",
         "line 1: \"ssl_conf_command\" gives the TLS library \"VerifyCAStore\""},
        {"ssl_conf_command ChainCAFile ca.pem;",
         "line 1: \"ssl_conf_command\" names the relative \"ca.pem\""},
        {"user root;", "line 1: \"user\" is refused: it chooses the account"},
        {"env LD_PRELOAD=/var/packages/demo/target/x.so;", "line 1: \"env\" is refused"},
        {"master_process off;", "line 1: \"master_process\" is refused"},
        {"listen unix:/var/packages/demo/var/web.sock;",
         "line 1: \"listen\" has root's web server open, as root,"},
        // Its master writes these as root, or makes the folder and hands it to the workers' user.
        {"access_log /var/packages/demo/var/access.log combined;", "line 1: \"access_log\""},
        {"location /a { error_log /volume1/@appdata/demo/error.log debug; }", "line 1: \"error_log\""},
        {"client_body_temp_path /var/packages/demo/var/body 1 2;", "line 1: \"client_body_temp_path\""},
        {"proxy_cache_path /tmp/demo keys_zone=demo:1m;", "line 1: \"proxy_cache_path\""},
        {"access_log /var/log/$host.log;", "line 1: \"access_log\" names \"/var/log/$host.log\""},
        {"server { proxy_ssl_certificate_key /var/packages/demo/etc/key.pem; }",
         "line 1: \"proxy_ssl_certificate_key\""},
        {"pid ../../../var/packages/demo/var/nginx.pid;", "line 1: \"pid\""},
        {"lock_file nginx.lock;", "line 1: \"lock_file\" names the relative \"nginx.lock\""},
        // In a block of data lines only "include" is a directive.
        {"map $uri $x {\n  default 0;\n  include /var/packages/demo/var/map.conf;\n}", "line 3: \"include\""},
        {"types { include /var/packages/demo/var/mime.types; }", "line 1: \"include\""},
        {"map $uri $x { default 0; location / { } }", "line 1: a block inside a block of data lines"},
        // The name lies where root keeps such files, but what it leads through or to is another's.
        {"access_log /var/log/theirs/access.log;", "line 1: \"access_log\" has root's web server open, as "
                                                   "root, \"/var/log/theirs/access.log\", but the "
                                                   "folder /var/log/theirs is not root's alone"},
        {"include /etc/nginx/theirs/*.conf;", "line 1: \"include\" has root's web server read as its "
                                              "configuration \"/etc/nginx/theirs/*.conf\", but "
                                              "the folder /etc/nginx/theirs is not root's alone"},
        {"include /usr/local/etc/nginx/held/*.conf;",
         "line 1: \"include\" has root's web server read as its configuration "
         "\"/usr/local/etc/nginx/held/*.conf\", but /usr/local/etc/nginx/held/x.conf is not root's alone"},
        {"ssl_certificate /etc/ssl/theirs.pem;",
         "line 1: \"ssl_certificate\" has root's web server open, as root, \"/etc/ssl/theirs.pem\", but "
         "/etc/ssl/theirs.pem is not root's alone"},
        {"ssl_certificate_key /etc/ssl/fifo.key;",
         "line 1: \"ssl_certificate_key\" has root's web server open, as root, \"/etc/ssl/fifo.key\", but "
         "/etc/ssl/fifo.key is no regular file"},
        {"client_body_temp_path /var/lib/nginx/body/demo;",
         "line 1: \"client_body_temp_path\" has root's web server make, as root, and hand to its workers "
         "\"/var/lib/nginx/body/demo\", but the folder /var/lib/nginx/body is not root's alone"},
        // The master hands the workers' user the folder that stands there, and another's or root's would
        // change hands.
        {"client_body_temp_path /var/log/nginx;",
         "line 1: \"client_body_temp_path\" has root's web server make, as root, and hand to its workers "
         "\"/var/log/nginx\", but /var/log/nginx stands there already, and would change hands"},
        {"fastcgi_temp_path /var/log/theirs;",
         "line 1: \"fastcgi_temp_path\" has root's web server make, as root, and hand to its workers "
         "\"/var/log/theirs\", but /var/log/theirs stands there already"},
        // A link of root's, on the way or at the end, could lead where another writes.
        {"error_log /var/log/linked/demo.log;",
         "line 1: \"error_log\" has root's web server open, as root, \"/var/log/linked/demo.log\", but "
         "/var/log/linked is a link"},
        {"include /etc/nginx/linked.conf;",
         "line 1: \"include\" has root's web server read as its configuration \"/etc/nginx/linked.conf\", "
         "but /etc/nginx/linked.conf is a link"},
        {"include /usr/local/etc/nginx/links/*.conf;",
         "line 1: \"include\" has root's web server read as its configuration "
         "\"/usr/local/etc/nginx/links/*.conf\", but /usr/local/etc/nginx/links/x.conf is a link"},
        // What the web server reads as configuration holds no log of what clients send.
        {"log_format raw escape=none '$request_body';\naccess_log /etc/nginx/conf.d/raw.conf raw;",
         "line 2: \"access_log\" has root's web server open, as root, \"/etc/nginx/conf.d/raw.conf\", but it "
         "lies in no folder that root keeps for that"},
        {"error_log /usr/local/etc/nginx/conf.d/www.raw.conf;", "line 1: \"error_log\""},
        {"proxy_temp_path /usr/share/nginx/demo;", "line 1: \"proxy_temp_path\""},
    };
    // Links made below lead from folders of root's to this file of the package's, so a check that
    // looked at the link's own place alone would pass them.
    const std::string payload = "/var/packages/demo/target/nginx/app.conf";
    MakeFolder("/var/log/theirs");
    MakeFolder("/etc/nginx/theirs");
    // The parent of the temp folder in one of the cases. Given to nobody below, it makes the path
    // fail because of the folder above it, although the last part of the path does not exist.
    MakeFolder("/var/lib/nginx/body", 0700);
    // These folders lie in places where root's own files would be accepted, so ownership is the
    // one thing that gets the cases under them refused.
    Shell("chown nobody /var/log/theirs /etc/nginx/theirs /var/lib/nginx/body");
    WriteFile("/usr/local/etc/nginx/held/x.conf", "");
    WriteFile("/etc/ssl/theirs.pem", "");
    // The pipe stays root's, so its kind is what is refused. Opening a pipe for reading waits for
    // a writer, so the check has to look at the file's type before it opens anything.
    Shell("chown nobody /usr/local/etc/nginx/held/x.conf /etc/ssl/theirs.pem; mkfifo /etc/ssl/fifo.key");
    // The target, /var/log/nginx, is a folder in which a log is accepted further down; the refusal
    // is for the link on the way and not for where it leads.
    MakeLink("/var/log/nginx", "/var/log/linked");
    MakeLink(payload, "/etc/nginx/linked.conf");
    MakeLink(payload, "/usr/local/etc/nginx/links/x.conf");
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.fragment);
        // Taken before the acquire whose refusal it has to hold.
        SystemLog log;
        ResourceDriver driver = enabling(c.fragment);
        // A start without an earlier install registers the fragment first, so this one call covers
        // the check at registration too.
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        // The user's error names just the fragment's file; the line, directive and reason go to
        // the log.
        EXPECT_EQ(driver.Errors(), J(R"([{"key": "pkgmgr:setting_is_refused",
                                         "message": "/var/packages/demo/target/nginx/app.conf"}])"));
        EXPECT_TRUE(log.Contains("Refused /var/packages/demo/target/nginx/app.conf, " + std::string(c.cause)))
            << log.Text();
        // A refused fragment must not even be registered, or a later start could find it and put
        // it in force.
        EXPECT_EQ(Registered(), Strings{});
    }
    // Near neighbours of the refused cases. An include inside a comment or a quoted string is no
    // directive, and a map's lines are data. Paths of the package's may stand where the workers
    // use them for a request, as in root, auth_basic_user_file or a proxied socket. Forms such as
    // "off", "stderr", "memory:", "syslog:" and "data:" with the certificate itself name no file
    // to open. Relative names such as mime.types and demo/key.pem pass here, whereas the lock_file
    // above is refused for one.
    const char* const kAccepted[] = {
        "# include /var/packages/demo/var/*.conf;\nlocation = /a { return 200 'include /var/packages/x;'; }",
        "include mime.types; include /usr/local/etc/nginx/conf.d/x.conf; include "
        "/etc/nginx/snippets/*.conf;\n"
        "location /s { root /var/packages/demo/target/www; try_files $uri =404; }",
        "access_log off; error_log stderr; error_log memory:1m;\n"
        "location /l { access_log syslog:server=unix:/dev/log; error_log /var/log/nginx/demo.log warn; }\n"
        "location /p { proxy_temp_path /var/lib/nginx/demo; ssl_certificate /etc/ssl/demo.pem;\n"
        "  client_body_temp_path /var/lib/nginx/handed;\n"
        "  auth_basic_user_file /var/packages/demo/etc/users; access_log /var/log/demo.log; }",
        "listen 8080; listen [::]:8443 ssl; listen unix:/run/nginx/demo.sock;\n"
        "ssl_certificate \"data:-----BEGIN CERTIFICATE-----\n...\"; ssl_certificate_key demo/key.pem;\n"
        "ssl_conf_command Ciphersuites TLS_AES_128_GCM_SHA256; ssl_conf_command chaincafile "
        "/etc/ssl/ca.pem;\n"
        "location /u { proxy_pass http://unix:/var/packages/demo/var/app.sock; }",
        "map $uri $new {\n  default 0;\n  ~^/old/(.*) /new/$1;\n  include demo-map.conf;\n}\n"
        "types { text/plain txt; }\nif ($new) { return 301 $new; }",
    };
    // This folder exists already, like the refused /var/log/nginx, but it belongs to the workers'
    // user, so the master's handing it over changes nothing.
    MakeFolder("/var/lib/nginx/handed", 0700);
    // A log that the web server has reopened is its workers'.
    Shell("chown www-data /var/lib/nginx/handed && touch /var/log/nginx/demo.log && "
          "chown www-data /var/log/nginx/demo.log");
    for (const char* fragment : kAccepted) {
        SCOPED_TRACE(fragment);
        ResourceDriver driver = enabling(fragment);
        EXPECT_TRUE(driver.Acquire(TIMING_STARTUP));
        EXPECT_EQ(Registered(), Strings{"www"});
        EXPECT_TRUE(driver.Release(TIMING_HALT));
        // The next fragment uses the same package and path, hence the same registered name, so
        // this one has to be gone first.
        driver.Release(TIMING_PREUNINST);
    }
}

// The file system may have changed since the install: a start checks again each fragment that it enables or
// that stays enabled, and enables one that was refused once it passes.
TEST(NginxStaticConfig, AStartEnablesNoFragmentWhoseFilesAreNoLongerRootsAlone)
{
    // With the first request the start itself has to enable the fragment. With the second, www
    // stands in both lists and is in force from the install on, so the start has to take a
    // fragment out of force that fails the check.
    const char* const kRequests[] = {
        R"({"nginx-static-config": {"enable": [{"type": "www", "relpath": "nginx/app.conf"}]}})",
        R"({"nginx-static-config": {"enable": [{"type": "www", "relpath": "nginx/app.conf"}],
                                    "disable": [{"type": "www", "relpath": "nginx/app.conf"}]}})",
    };
    // Root owns the folder at first, so the install accepts the log path; the later refusal then
    // comes from the change of owner alone.
    MakeFolder("/var/log/demo");
    for (const char* request : kRequests) {
        SCOPED_TRACE(request);
        ResourceDriver driver(
            TestPackage("demo").Payload("nginx/app.conf", "access_log /var/log/demo/access.log;"),
            "web-config", request);
        ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
        EXPECT_EQ(Registered(), Strings{"www"});

        Shell("chown nobody /var/log/demo");
        SystemLog log;
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        // Covers both requests: the first fragment is not enabled, and the second one's link from
        // the install is gone.
        EXPECT_EQ(Enabled(), Strings{});
        EXPECT_EQ(driver.Errors(), J(R"([{"key": "pkgmgr:setting_is_refused",
                                         "message": "/var/packages/demo/target/nginx/app.conf"}])"));
        EXPECT_TRUE(
            log.Contains("Refused /var/packages/demo/target/nginx/app.conf, line 1: \"access_log\" has "
                         "root's web server open, as root, \"/var/log/demo/access.log\", but the folder "
                         "/var/log/demo is not root's alone"))
            << log.Text();

        // Gives the next start a folder that passes, and the next request's install as well. There
        // is no new install in between: the start alone has to bring the refused fragment back.
        Shell("chown root /var/log/demo");
        EXPECT_TRUE(driver.Acquire(TIMING_STARTUP));
        EXPECT_EQ(Enabled(), Strings{"www"});
        driver.Release(TIMING_HALT);
        driver.Release(TIMING_PREUNINST);
    }
}

// The read-only data of an ELF64 program, where it keeps its literal strings; the whole file for another.
std::vector<std::string_view> ReadOnlyData(std::string_view file)
{
    // The header starts zeroed and at most the file's size is copied, so a file shorter than a
    // header fails the magic test below instead of being read past its end. Copying also avoids
    // reading a structure at an address that may not be aligned for it.
    Elf64_Ehdr header{};
    std::memcpy(&header, file.data(), std::min(file.size(), sizeof header));
    // The class is tested with the magic because a 32-bit ELF file lays out its header and section
    // table differently.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
        return {file};
    }
    // The section table begins at e_shoff, with e_shentsize bytes from one entry to the next, so
    // the entry with index 3 begins at e_shoff + 3 * e_shentsize.
    const auto section = [&](std::size_t index) {
        Elf64_Shdr found{};
        std::memcpy(&found, file.data() + header.e_shoff + index * header.e_shentsize, sizeof found);
        return found;
    };
    // A section's sh_name is an offset into this table of names, not text.
    const char* const names = file.data() + section(header.e_shstrndx).sh_offset;
    std::vector<std::string_view> data;
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        const Elf64_Shdr candidate = section(index);
        // The prefix also takes in sections such as .rodata.str1.1, which hold strings that the
        // linker may merge.
        if (std::string_view(names + candidate.sh_name).starts_with(".rodata")) {
            // The result is a set of views into the caller's buffer, so that buffer has to outlive
            // them; WordsOf keeps the file's text in a local for the whole loop.
            data.push_back(file.substr(candidate.sh_offset, candidate.sh_size));
        }
    }
    return data;
}

// The words of programs that could name a directive: the web server keeps the names of its directives as
// strings, and the linker may keep one as the tail of a longer string.
std::set<std::string> WordsOf(const Strings& programs)
{
    // Takes an unsigned char because islower and isdigit are undefined for negative values, which
    // a plain char may hold for bytes above 127.
    const auto isWordByte = [](unsigned char c) {
        return std::islower(c) != 0 || std::isdigit(c) != 0 || c == '_';
    };
    std::set<std::string> words;
    for (const std::string& program : programs) {
        const std::string file = ReadText(program);
        for (const std::string_view bytes : ReadOnlyData(file)) {
            // Goes from one terminating zero to the next. Bytes after the last zero end no string
            // and are left out.
            for (std::size_t end = bytes.find('\0'); end != std::string::npos;
                 end = bytes.find('\0', end + 1)) {
                // Walks back from the zero over word bytes, so a longer text that ends in a word,
                // such as "in listen", still yields "listen".
                std::size_t start = end;
                while (start > 0 && isWordByte(bytes[start - 1])) {
                    --start;
                }
                // Adds each tail that begins with a letter, for names stored just as the end of a
                // longer one. "proxy_pass" gives proxy_pass, roxy_pass and so on down to pass,
                // ass, ss and s, nine words; "_pass" is skipped. The surplus does no harm, as the
                // web server itself sorts it out in DirectivesAmong.
                for (std::size_t at = start; at < end; ++at) {
                    if (std::islower(static_cast<unsigned char>(bytes[at])) != 0) {
                        words.emplace(bytes.substr(at, end - at));
                    }
                }
            }
        }
    }
    return words;
}

// Those of the words that the installed web server, with the modules that it loads, takes as directives: it
// answers "unknown directive" to a configuration that gives any other.
std::set<std::string> DirectivesAmong(std::set<std::string> words)
{
    const std::string folder = "/tmp/nginx-words";
    for (const std::string& word : words) {
        // One configuration for each word, because nginx stops at the first error and would report
        // just one unknown name per run. The words hold lowercase letters, digits and underscores
        // and begin with a letter, so they can serve as file names as they are. The include comes
        // first, so that the modules are loaded before the word is looked up.
        WriteFile(folder + "/" + word, "include /etc/nginx/modules-enabled/*.conf;\n" + word + ";\n");
    }
    // Most runs are expected to fail, so the exit status is not judged, just the output. A
    // directive that nginx knows may still be reported as misplaced or as having the wrong number
    // of arguments; it stays in the set, since nothing but "unknown directive" removes a word. The
    // messages go to stderr, hence the redirection.
    const Outcome tested =
        TryShell("cd " + folder + " && ls | xargs -P \"$(nproc)\" -I{} /usr/sbin/nginx -t -q " +
                 "-e stderr -p " + folder + "/ -c " + folder + "/{} 2>&1");
    constexpr std::string_view kUnknown = "unknown directive \"";
    for (std::size_t at = tested.output.find(kUnknown); at != std::string::npos;
         at = tested.output.find(kUnknown, at + 1)) {
        const std::size_t start = at + kUnknown.size();
        // Erases from the by-value copy the name between the quotes: a message with unknown
        // directive "ss" removes ss.
        words.erase(tested.output.substr(start, tested.output.find('"', start) - start));
    }
    return words;
}

// An update of the web server or of its modules that brings a directive fails here, rather than letting the
// check refuse it unexplained or, worse, take it on a rule for another.
TEST(NginxDirectives, TheTableHasARowForEachDirectiveOfTheInstalledWebServerAndNoOther)
{
    Strings programs = {"/usr/sbin/nginx"};
    // Dynamic modules are files of their own, and their directives do not appear among the strings
    // of the main program.
    for (const std::string& module : List("/usr/lib/nginx/modules")) {
        programs.push_back("/usr/lib/nginx/modules/" + module);
    }
    std::set<std::string> words = WordsOf(programs);
    // A word that nginx cannot know. If the runs gave no usable output, no word would be erased
    // and the whole vocabulary would pass for directives; finding this one still in the set shows
    // that, and a missing "include" shows the opposite failure.
    words.insert("no_directive_of_nginx");
    const std::set<std::string> directives = DirectivesAmong(words);
    ASSERT_TRUE(directives.contains("include") && !directives.contains("no_directive_of_nginx"))
        << "the web server answered no probe as expected";

    // The comparison goes both ways: here the directives that nginx accepts and the table lacks,
    // below the rows whose name nginx no longer accepts.
    Strings unclassified;
    for (const std::string& directive : directives) {
        if (QUORPackageTool::Resource::Nginx::Find(directive) == nullptr) {
            unclassified.push_back(directive);
        }
    }
    Strings stale;
    for (const auto& row : QUORPackageTool::Resource::Nginx::kDirectives) {
        if (!directives.contains(std::string(row.name))) {
            stale.push_back(std::string(row.name));
        }
    }
    EXPECT_EQ(unclassified, Strings{})
        << "give each a row of its own in the table of the web server's directives";
    EXPECT_EQ(stale, Strings{}) << "the installed web server knows these no more";
}

TEST(NginxStaticConfig, ABadEntryFailsAndLeavesNoRecord)
{
    ResourceDriver driver(WebPackage(), "web-config");
    // Lies inside the package but leads out of it, for the "link" entry below, whose path looks
    // harmless as text.
    MakeLink("/etc/shadow", driver.Target("link"));
    // In turn: no object, no path, a path that is no string, a type in the wrong letter case, a
    // path that climbs out of the package, a link that leads out of it, and a file that does not
    // exist.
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
        // Placed under "disable", the list whose fragments an install would put in force at once.
        driver.SetRequest(J(R"({"nginx-static-config": {"disable": [)" + entry + "]}}"));
        EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));
        // A failed install leaves the key with an empty object, the same state as after an
        // uninstall.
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
    // The install reads the definition but publishes nothing and creates no settings file; both
    // checks guard against the start's work being done too early.
    EXPECT_FALSE(Exists(kUserData));
    EXPECT_EQ(List(kPortals), Strings{});

    // A file that stands under the name unrecorded is someone else's, and stays as it is.
    WriteFile(kPortals + "/demo.mustache", "left over {{port}}");
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ReadText(kPortals + "/demo.mustache"), "left over {{port}}");
    // Stopping after the failed start succeeds, and because the record does not list the file, the
    // stop must leave it.
    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(List(kPortals), Strings{"demo.mustache"});
    // With the foreign file gone the name is free and the same start can succeed.
    Shell("rm " + kPortals + "/demo.mustache");

    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    // The record lists the published files, the definition before the template. The stop below
    // takes them down again and leaves an empty list.
    EXPECT_EQ(driver.Own()["linked"],
              J("[\"" + kPortals + "/demo.json\", \"" + kPortals + "/demo.mustache\"]"));
    // The port comes from ui/demo.json, as there are no user settings at this point.
    EXPECT_EQ(ReadText(kNginx + "sites-enabled/server.app-portal.demo.conf"), "listen 8100;");

    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(List(kPortals), Strings{});
    EXPECT_EQ(Enabled(), Strings{});
    EXPECT_EQ(driver.Own(), J(R"({"linked": []})"));
}

// The site that the web server makes of a template is a fragment of root's web server as a static one is; a
// setting fills in a plain word, which may stand for no directive and no file.
TEST(AppPortal, RefusesATemplateThatHasTheWebServerTakeAnythingButRootsFiles)
{
    const std::string site = kNginx + "sites-enabled/server.app-portal.demo.conf";
    // The template is judged with its placeholders still in place, so the cause shows them as
    // {{setting}} whatever their name, and the value that would fill them, such as 8100 for the
    // port, makes no difference. "{{port} }" is refused since its braces do not form a pair. Line
    // numbers are the template's own.
    const struct {
        const char* pattern;
        const char* cause;
    } kRefused[] = {
        {"server {\n  listen {{port}};\n  ssl_engine /var/packages/demo/var/e.so;\n}",
         "line 3: \"ssl_engine\""},
        {"server { {{port}} /etc/nginx/x.conf; }",
         "line 1: \"{{setting}}\" takes the directive from a setting"},
        {"server { include /etc/nginx/{{port}}.conf; }",
         "line 1: \"include\" takes \"/etc/nginx/{{setting}}.conf\" from a setting"},
        {"server { listen {{application}}:/run/nginx/x.sock; }", "line 1: \"listen\" takes an address"},
        {"server { listen {{port} }; }", "line 1: a brace pair is no placeholder"},
        // Where the map reads a word as "include".
        {"map $uri $x {\n  {{application}} /var/packages/demo/var/x.conf;\n}",
         "line 2: \"{{setting}}\" takes the directive from a setting"},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.pattern);
        SystemLog log;
        ResourceDriver driver(WebPackage().Payload("ui/site.mustache", c.pattern), "web-config", kPortal);
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        // The error names the template under its published path, unlike a static fragment's, which
        // names the payload's file. The folder itself has to be empty again after the refusal.
        EXPECT_EQ(driver.Errors(), J(R"([{"key": "pkgmgr:setting_is_refused", "message": ")" + kPortals +
                                     R"(/demo.mustache"}])"));
        EXPECT_TRUE(log.Contains("Refused " + kPortals + "/demo.mustache, " + c.cause)) << log.Text();
        EXPECT_FALSE(Exists(site));
        EXPECT_EQ(List(kPortals), Strings{});
    }
    // The counterpart to the refusals: settings may fill in a port and part of a server name. Here
    // 8100 and Demo are plain words that fit there.
    ResourceDriver driver(
        WebPackage().Payload("ui/site.mustache",
                             "server {\n  listen {{port}};\n  server_name {{application}}.local;\n"
                             "  root /var/packages/demo/target/www;\n}"),
        "web-config", kPortal);
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ReadText(site), "server {\n  listen 8100;\n  server_name Demo.local;\n"
                              "  root /var/packages/demo/target/www;\n}");
}

TEST(AppPortal, AFailedStartLeavesNothingPublished)
{
    // Each request is the inside of the "app-portal" object, and the braces are added below. In
    // turn: no template, a folder in place of a file, a file without the .json extension, and a
    // template path that climbs out of the package.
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
    // One log serves the whole loop, which works because the four messages differ, so a case
    // cannot pass on an earlier one's line.
    SystemLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The static fragments are asked for as well, so that the failed portal has something to
        // leave in the wrong state.
        Json::Value request = J(kFragments);
        request["app-portal"] = J("{" + c.request + "}");
        driver.SetRequest(request);

        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_TRUE(log.Contains(c.message));
        EXPECT_EQ(List(kPortals), Strings{});
        // This is the stopped state: www, which belongs to a running package, must not be in force
        // after a start that failed.
        EXPECT_EQ(Enabled(), (Strings{"http", "server"}));
    }
}

TEST(AppPortal, UserSettingsSurviveAnUpgradeButNotAnUninstall)
{
    ResourceDriver driver(WebPackage(), "web-config", kPortal);
    // Differs from the package's definition in each member, so the result shows for each where it
    // came from.
    WriteFile(kUserData, R"({"id": "Old.App", "application": "Old", "port": 9000})");

    ASSERT_TRUE(driver.Release(TIMING_PREUNINST, kTypeUpgrade));
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST, kTypeUpgrade));
    // The id and application are the new package's, while the port stays the user's 9000 and not
    // the 8100 of the definition.
    EXPECT_EQ(ReadJson(kUserData), J(R"({"id": "Demo.App", "application": "Demo", "port": 9000})"));

    ASSERT_TRUE(driver.Release(TIMING_PREUNINST));
    EXPECT_FALSE(Exists(kUserData));
}

TEST(AppPortal, SettingsBehindALinkLeakNoFileOfRoots)
{
    ResourceDriver driver(WebPackage(), "web-config", kPortal);
    // Shaped like real settings, so that following the link would find members worth copying.
    // "key" is one that must not turn up in the result.
    const std::string secret = R"({"id": "Root.Secret", "application": "Secret", "key": "private"})";
    WriteFile("/etc/secret.json", secret, 0600);
    MakeLink("/etc/secret.json", kUserData);

    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST, kTypeUpgrade));
    // The link must be neither read nor written through: the file behind it keeps its text, and
    // the settings file holds the package's own values. It has no port, since an upgrade writes
    // one just when it keeps the user's, and the definition's 8100 is not copied in.
    EXPECT_EQ(ReadText("/etc/secret.json"), secret);
    EXPECT_EQ(ReadJson(kUserData), J(R"({"id": "Demo.App", "application": "Demo"})"));
}

TEST(AppPortal, OnlyRootsPlainSettingsReachTheWebServer)
{
    const std::string site = kNginx + "sites-enabled/server.app-portal.demo.conf";
    // The first case is the one whose setting counts. The others fail on the owner, on text that
    // would close the listen line and open a server of its own, and on a number above 65535, the
    // highest port. Each of them falls back to the definition's 8100 and does not stop the start.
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
        // The port survives the upgrade exactly where the site used it, so the same rule decides
        // at the start and at the upgrade.
        EXPECT_EQ(kept.isMember("port"), std::string(c.listens) == "listen 9000;") << kept;
        ASSERT_TRUE(driver.Release(TIMING_HALT));
        // The next case reuses the same settings file and site name, so both have to be gone.
        ASSERT_TRUE(driver.Release(TIMING_PREUNINST));
    }

    // A definition whose value the site uses, and that cannot stand there, publishes no site.
    ResourceDriver driver(WebPackage().Payload("ui/demo.json", R"({"id": "Demo.App", "port": "1; }"})"),
                          "web-config", kPortal);
    // A bad user setting falls back to the definition, but there is nothing behind the definition
    // to fall back to, so the start fails.
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_FALSE(Exists(site));
}

TEST(AppPortal, AFailedUninstallKeepsTheSettingsButNotTheFragments)
{
    Json::Value request = J(kFragments);
    // Combines both kinds of request in one package, so that a failure in the portal's part can be
    // seen not to hold up the fragments' part.
    request["app-portal"] = J(kPortal)["app-portal"];
    ResourceDriver driver(WebPackage(), "web-config");
    driver.SetRequest(request);
    ASSERT_TRUE(driver.Acquire(TIMING_POSTINST));
    WriteFile(kUserData, R"({"id": "Demo.App"})");
    // The file is written below the site's own name, which makes that name a folder with something
    // in it. It cannot be removed the way a file is, so the portal's part of the uninstall fails.
    WriteFile(kNginx + "sites-enabled/server.app-portal.demo.conf/in-the-way", "");

    EXPECT_FALSE(driver.Release(TIMING_PREUNINST));
    EXPECT_TRUE(Exists(kUserData));
    // The static fragments are withdrawn although the release as a whole reports failure.
    EXPECT_EQ(Registered(), Strings{});
}

TEST(AppPortal, InstallFailsOnAnUnreadableDefinition)
{
    ResourceDriver driver(WebPackage().Payload("ui/demo.json", "{broken"), "web-config", kPortal);
    EXPECT_FALSE(driver.Acquire(TIMING_POSTINST));

    // The payload has no ui/other.json and the request names no template, yet the install passes:
    // neither is looked at before the start. The empty array in place of the fragments' object
    // counts as asking for none.
    driver.SetRequest(J(R"({"app-portal": {"json-relpath": "ui/other.json"}, "nginx-static-config": []})"));
    EXPECT_TRUE(driver.Acquire(TIMING_POSTINST)) << "only <package>.json is read at install";
    EXPECT_EQ(driver.Own(), J(R"({"linked": []})"));
}

} // namespace
} // namespace test
