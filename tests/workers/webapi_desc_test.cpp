/*
 * Drives the webapi-desc worker through a package's start and halt and checks what it leaves on
 * disk, in the tool's call list and in its own record. Tests build a driver from a demo payload
 * plus a JSON request, call Acquire for the start and Release for the halt, then compare the
 * published folder, the payload and the saved state. Scope registration has two routes: a socket
 * daemon, played here by a child process, and the quorwebapi tool, whose calls are counted. The
 * driver's record carries over from Acquire to Release, so loops that try several requests either
 * reset it or depend on it surviving.
 */
#include "quorpkg/workers/webapi_desc.h"

#include "support/processes.h"
#include "support/resources.h"
#include "util/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace test {
namespace {

const std::string kLinks = "/usr/quor/quorman/webapi/";

// Builds one shared payload whose odd entries are deliberate. In a.lib, A lacks runAs, B sets its
// own, and the empty-named and numeric entries have no lib; b.lib is an array with a socket
// already set; a.auth is not JSON; daemon.json lists b.so twice. Changing any of them shifts
// expectations in several tests.
ResourceDriver WebApis(const std::string& request)
{
    return {
        TestPackage("demo")
            .Payload("api/a.lib",
                     R"({"A": {"lib": "c.so"}, "B": {"lib": "a.so", "runAs": "root"}, "": {}, "n": 1})")
            .Payload("api/b.lib", R"([{"lib": "c.so", "socket": "/old"}])")
            .Payload("api/a.auth", "not json")
            .Payload(
                "daemon.json",
                R"({"sock_path": "/var/packages/demo/var/demo.sock", "preload_libs": ["b.so", "a.so", "b.so"]})",
                0600)
            .Payload("scopes.json", R"([{"id": "read", "title": "scope:title", "description": "scope:about"},
                                            {"id": "write", "title": "Plain", "description": {"enu": "Ready"}}])")
            .Payload("untitled.json", R"([{"id": "read", "description": ""}])")
            .Payload("texts/enu/strings", "[scope]\ntitle = \"Read\"\n")
            .Payload("texts/ger/strings", "[scope]\ntitle = \"Lesen\"\nabout = \"Nur lesen\"\n"),
        "webapi-desc", request};
}

// Answers one call on the API daemon's socket, and leaves the request in /tmp/request.
class ApiDaemon {
public:
    // Member order matters here: the reply is stored and the socket is listening before the child
    // starts, because members are initialised in declaration order. A client may therefore connect
    // as soon as the constructor returns, even if the child has not reached accept yet.
    explicit ApiDaemon(std::string reply) : reply_(std::move(reply)) {}

private:
    static util::UniqueFd Listen()
    {
        const sockaddr_un address{AF_UNIX, "/run/quorscgi-fastapi.sock"};
        // An earlier instance leaves its socket name behind, since closing the descriptor does not
        // remove it, and bind fails on a name that exists.
        unlink(address.sun_path);
        util::UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener.Get(), 1), 0);
        return listener;
    }

    int Serve() const
    {
        const util::UniqueFd client(accept(listener_.Get(), nullptr, nullptr));
        std::string request;
        // A message ends at a NUL byte, which is not kept; the end of the stream or a read error
        // also ends it.
        for (char byte = 0; read(client.Get(), &byte, 1) == 1 && byte != '\0';) {
            request += byte;
        }
        // Written before the reply goes out, so a caller that has received its answer can already
        // read the complete request.
        WriteFile("/tmp/request", request);
        // An empty reply sends nothing and still counts as success for the child, so the client
        // sees the connection close without an answer.
        return reply_.empty() || util::WriteAll(client.Get(), reply_ + '\0') ? 0 : 1;
    }

    std::string reply_;
    util::UniqueFd listener_ = Listen();
    ChildProcess server_{[this] { return Serve(); }};
};

TEST(WebApiDesc, PublishesTheDescriptorsWhileThePackageRuns)
{
    auto driver = WebApis(R"({"apis": [
        {"type": "cgi", "auth": ["api/a.auth"], "lib": ["api/a.lib"], "api-dir": "api", "link-name": "demo"},
        {"type": "webapi", "api-dir": "texts"}, {"type": "other", "lib": ["api/b.lib"]}, 7]})");

    // The second start runs over the results of the first, so publishing has to cope with names
    // that already exist and still give the same listing.
    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    }
    // Only the cgi entry leaves anything here. The webapi entry has an api-dir but no link-name,
    // the type "other" is passed over along with its b.lib, and the bare 7 does not make the start
    // fail.
    EXPECT_EQ(List(kLinks), (Strings{"a.auth", "a.lib", "demo"}));
    // An empty target means the name is not a symbolic link: demo is a real folder holding copies,
    // and it includes b.lib although no lib list that counts names it.
    EXPECT_EQ(TargetOf(kLinks + "demo"), "");
    EXPECT_EQ(List(kLinks + "demo"), (Strings{"a.auth", "a.lib", "b.lib"}));
    EXPECT_EQ(OwnerOf(kLinks + "demo/b.lib"), "root:root");
    // A gains runAs with the package's name, B keeps root, and the entries without a lib stay as
    // they were.
    EXPECT_EQ(
        ReadJson(kLinks + "a.lib"),
        J(R"({"A": {"lib": "c.so", "runAs": "demo"}, "B": {"lib": "a.so", "runAs": "root"}, "": {}, "n": 1})"));
    EXPECT_EQ(ReadText(kLinks + "a.auth"), "not json");
    for (const char* copy : {"a.lib", "a.auth"}) {
        EXPECT_EQ(TargetOf(kLinks + copy), "");
        EXPECT_EQ(OwnerOf(kLinks + copy), "root:root");
        EXPECT_EQ(ModeOf(kLinks + copy), 0644U);
    }
    // The runAs value goes into the published copy only; the payload's descriptor must stay
    // unchanged.
    EXPECT_FALSE(ReadJson(driver.Target("api/a.lib"))["A"].isMember("runAs"));

    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(List(kLinks), Strings{});
    EXPECT_EQ(List(driver.Target("api")), (Strings{"a.auth", "a.lib", "b.lib"}));
    EXPECT_EQ(driver.Own(), J("{}"));
}

TEST(WebApiDesc, ABadRequestFailsTheStartAndLeavesNothing)
{
    auto driver = WebApis("{}");
    // A descriptor that belongs to someone else. Each failed start must leave exactly this one
    // name, so cleaning up may neither forget its own copies nor sweep the whole folder.
    WriteFile(kLinks + "system.lib", "");
    // Several cases put a valid item before the bad one, such as a.lib followed by 5 or by
    // ../INFO, so a start that fails halfway is covered too. The last case fails because
    // untitled.json has no title while texts_dir is given; without texts_dir the same list is
    // accepted in a later test.
    for (const char* request : {
             R"({"apis": {}})",
             R"({"apis": [{"type": "cgi", "auth": ["api/a.auth"], "lib": "api/a.lib"}]})",
             R"({"apis": [{"type": "cgi", "lib": ["api/a.lib", 5]}]})",
             R"({"apis": [{"type": "cgi", "lib": ["api/a.lib", "../INFO"]}]})",
             R"({"apis": [{"type": "cgi", "lib": ["api/"]}]})",
             R"({"apis": [{"type": "cgi", "lib": ["api/.."]}]})",
             R"({"apis": [{"type": "cgi", "api-dir": [], "link-name": "demo"}]})",
             R"({"apis": [{"type": "cgi", "api-dir": "api", "link-name": "../webapi"}]})",
             R"({"apis": [{"type": "cgi", "lib": ["api/a.lib"]}], "scope": 5})",
             R"({"scope": "api/a.auth"})",
             R"({"scope": "daemon.json"})",
             R"({"scope": "scopes.json", "texts_dir": ".."})",
             R"({"scope": "untitled.json", "texts_dir": "texts"})",
         }) {
        SCOPED_TRACE(request);
        // Clears the record so that one case cannot influence the next.
        driver.SetOwn(J("{}"));
        driver.SetRequest(J(request));
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_EQ(List(kLinks), Strings{"system.lib"});
    }
}

TEST(WebApiDesc, RefusesDescriptorsAndScopesThatThePackagesAccountMayChange)
{
    auto driver = WebApis("{}");
    SystemLog log;
    // Each pair is a request that is otherwise valid and a shell command, run in the payload's
    // root, that alters one file it relies on: its owner, its group write bit, a symbolic link in
    // its place, or a second hard link to it. In the last pair a single changed file is enough to
    // refuse the whole folder.
    for (const auto& [request, attack] : {
             std::pair(R"({"apis": [{"type": "cgi", "lib": ["api/a.lib"]}]})", "chown demo api/a.lib"),
             std::pair(R"({"apis": [{"type": "webapi", "auth": ["api/a.auth"]}]})", "chmod g+w api/a.auth"),
             std::pair(R"({"apis": [{"type": "cgi", "lib": ["api/a.lib"]}]})",
                       "rm api/a.lib && ln -s /etc/shadow api/a.lib"),
             std::pair(R"({"apis": [{"type": "cgi", "lib": ["api/a.lib"]}]})", "ln -f api/b.lib api/a.lib"),
             std::pair(R"({"scope": "scopes.json"})", "chown demo scopes.json"),
             std::pair(R"({"apis": [{"type": "cgi", "api-dir": "api", "link-name": "demo"}]})",
                       "chown demo api/b.lib"),
         }) {
        SCOPED_TRACE(attack);
        // The payload is archived before the command runs and unpacked with -p at the end of the
        // round, which brings back owners and modes for the next pair.
        Shell("cd " + driver.Target("") + " && tar -cf /tmp/payload.tar . && " + attack);
        driver.SetOwn(J("{}"));
        driver.SetRequest(J(request));
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_TRUE(log.Contains("the package's account may change it"));
        EXPECT_EQ(List(kLinks), Strings{});
        // The refusal has to come before any call to the tool, which matters for the scopes.json
        // pair.
        EXPECT_TRUE(ToolCalls("quorwebapi").empty());
        Shell("cd " + driver.Target("") + " && rm -rf ./* && tar -xpf /tmp/payload.tar");
    }
}

TEST(WebApiDesc, FailsWhenALinkCannotBeMade)
{
    auto driver = WebApis(R"({"apis": [{"type": "cgi", "lib": ["api/a.lib"]}]})");
    MountVolume("/usr/quor/quorman/webapi", "ro");
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
}

TEST(WebApiDesc, KeepsTheAuthenticationSettingsWhileThePackageRuns)
{
    auto driver = WebApis(R"({"QUOR.API.Auth": [{"type": "token"}]})");
    WriteFile("/var/cache/login_string.tmp", "");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    // The settings are stored under the value of type, so {"type": "token"} becomes a member named
    // token.
    EXPECT_TRUE(ReadJson("/var/lib/qvx/api_auth.json").isMember("token"));
    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_TRUE(ReadJson("/var/lib/qvx/api_auth.json").empty());
    EXPECT_FALSE(Exists("/var/cache/login_string.tmp"));
}

TEST(WebApiDesc, RegistersTranslatedScopesWithTheDaemonElseWithTheTool)
{
    auto driver = WebApis(R"({"scope": "scopes.json", "texts_dir": "texts"})");
    // No daemon listens yet, so this start goes through the tool and takes two calls: a list and
    // the registration.
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    {
        // The package holds its ids now, so the one call is the registration.
        const ApiDaemon daemon(R"({"success": true})");
        ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    }
    // "scope:title" names section scope, key title, and becomes one text per language. The key
    // about exists only in the German strings, so the enu text falls back to the raw
    // "scope:about". "Plain" and the description that is already an object pass through unchanged.
    EXPECT_EQ(ReadJson("/tmp/request"), J(R"({"runner": {"username": "admin"}, "params": {
        "api": "QUOR.Core.OAuth.Scope", "method": "set", "version": 1, "scope": [
            {"id": "read", "title": {"enu": "Read", "ger": "Lesen"},
             "description": {"enu": "scope:about", "ger": "Nur lesen"}},
            {"id": "write", "title": "Plain", "description": {"enu": "Ready"}}]}})"));

    ASSERT_TRUE(driver.Release(TIMING_HALT));
    const auto calls = ToolCalls("quorwebapi");
    // Two calls from the first start and one deletion. The start answered by the daemon adds none,
    // and the daemon is gone by the time of the release, so the deletion goes to the tool.
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[2], (Strings{"--exec", "api=QUOR.Core.OAuth.Scope", R"(id=["read","write"])",
                                 "method=delete", "version=1", "runner=admin"}));
    EXPECT_EQ(driver.Own(), J("{}"));
}

// A scope for each of `scopes` sections, and strings with `sections` of them.
ResourceDriver ManyScopes(std::size_t scopes, std::size_t sections)
{
    Json::Value listed(Json::arrayValue);
    for (std::size_t scope = 0; scope < scopes; ++scope) {
        const std::string name = "s" + std::to_string(scope);
        Json::Value& entry = listed.append(Json::objectValue);
        entry["id"] = name;
        entry["title"] = name + ":title";
        entry["description"] = name + ":about";
    }
    std::string strings;
    for (std::size_t section = 0; section < sections; ++section) {
        const std::string name = "s" + std::to_string(section);
        strings += "[" + name + "]\ntitle = \"Title " + name + "\"\nabout = \"About " + name + "\"\n";
    }
    return {TestPackage("demo")
                .Payload("scopes.json", util::ToCompactJson(listed))
                .Payload("texts/enu/strings", strings)
                .Payload("texts/ger/strings", strings),
            "webapi-desc", R"({"scope": "scopes.json", "texts_dir": "texts"})"};
}

TEST(WebApiDesc, ReadsTheStringsOnceForAllScopesAndRefusesMoreSectionsThanItsBound)
{
    const auto started = std::chrono::steady_clock::now();
    // With two references per scope and two languages this makes 500 * 2 * 2 = 2000 lookups over
    // 4096 sections. Parsing the strings again for each lookup would mean about eight million
    // sections, which the time limit is there to catch. 4096 is also the largest count accepted.
    auto many = ManyScopes(500, 4096);
    ASSERT_TRUE(many.Acquire(TIMING_STARTUP));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    const auto calls = ToolCalls("quorwebapi");
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_NE(calls[1].at(3).find(R"({"enu":"Title s499","ger":"Title s499"})"), std::string::npos);
    ASSERT_TRUE(many.Release(TIMING_HALT));

    // One section over the bound, with a single scope so that the number of scopes cannot be the
    // cause.
    auto more = ManyScopes(1, 4097);
    SystemLog log;
    EXPECT_FALSE(more.Acquire(TIMING_STARTUP));
    EXPECT_TRUE(log.Contains("a strings file has at most"));
    // Still the list, registration and deletion of the first package: the oversized strings are
    // refused before the tool is called at all.
    EXPECT_EQ(ToolCalls("quorwebapi").size(), 3U);
}

TEST(WebApiDesc, SendsScopesAsTheyAreWithoutTextsAndDeletesThemAtTheRelease)
{
    auto driver = WebApis(R"({"scope": "untitled.json"})");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    // The record is keyed by scope id and keeps the entry as given, empty description included.
    EXPECT_EQ(ReadJson("/var/lib/qvx/oauth_scope.json"), J(R"({"read": {"description": "", "id": "read"}})"));
    ASSERT_TRUE(driver.Release(TIMING_HALT));
    const auto calls = ToolCalls("quorwebapi");
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].at(2), "method=list");
    EXPECT_EQ(calls[1].at(3), R"(scope=[{"description":"","id":"read"}])");
    EXPECT_EQ(calls[2].at(2), R"(id=["read"])");
    EXPECT_EQ(ReadJson("/var/lib/qvx/oauth_scope.json"), J("{}"));
}

TEST(WebApiDesc, KeepsScopesOnRecordUntilAReplyReportsTheirDeletion)
{
    auto driver = WebApis(R"({"apis": []})");
    const Json::Value own = J(R"({"scope_ids": ["read"]})");
    driver.SetOwn(own);
    // Only a JSON object whose success is the boolean true counts. No answer, cut-off JSON, null,
    // an array, false and the string "yes" must each fail the release. A new daemon is needed per
    // reply because each one serves a single connection.
    for (const char* reply : {"", "{", "null", "[]", R"({"success": false})", R"({"success": "yes"})"}) {
        const ApiDaemon daemon(reply);
        EXPECT_FALSE(driver.Release(TIMING_HALT)) << reply;
    }
    // Once the daemon has been reached, a bad answer is final for that release; the tool is not
    // tried as a second route.
    EXPECT_TRUE(ToolCalls("quorwebapi").empty());

    // With no daemon listening the tool is used, and both its exit status and its output must be
    // good: a success reply followed by exit 1 or a kill fails, as does a clean exit with "ok" or
    // {}.
    for (const char* tool : {R"(echo '{"success": true}'; exit 1)", R"(echo '{"success": true}'; kill -9 $$)",
                             "echo ok", "echo {}"}) {
        ScriptTool("quorwebapi", tool);
        EXPECT_FALSE(driver.Release(TIMING_HALT)) << tool;
    }
    // The record was set once before both loops, so it has survived every failed release and a
    // later halt can try the deletion again.
    EXPECT_EQ(driver.Own(), own);
}

TEST(WebApiDesc, RunsTheToolAsRootAndThenGivesUpThatIdentity)
{
    auto driver = WebApis(R"({"apis": []})");
    driver.SetOwn(J(R"({"scope_ids": ["read"]})"));
    ScriptTool("quorwebapi", R"(echo $(id -u):$(id -g) >/tmp/identity; echo '{"success": true}')");
    // The record of names is root's, so only the group can be another's while the worker runs.
    EXPECT_TRUE(
        InOtherProcess([&] { return setegid(100) == 0 && driver.Release(TIMING_HALT) && getegid() == 100; }));
    EXPECT_EQ(ReadText("/tmp/identity"), "0:0\n");
}

// The webapi entry is the one whose socket gets rewritten; the cgi entry is there to show that its
// "/old" stays.
constexpr char kDaemonRequest[] = R"({
    "apis": [{"type": "webapi", "lib": ["api/a.lib"]}, {"type": "cgi", "lib": ["api/b.lib"]}],
    "apidaemon": {"daemon_config": "daemon.json", "auto_preload_webapi_libs": true}})";

TEST(WebApiDaemon, PreloadsTheLibrariesAndPointsTheApisAtItsSocketForGood)
{
    auto driver = WebApis(kDaemonRequest);
    const std::string config = driver.Target("daemon.json");
    // Unlike descriptors and scopes, the daemon's configuration may belong to the package's
    // account.
    Shell("chown demo:demo " + config);
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ReadJson(kLinks + "a.lib")["A"],
              J(R"({"lib": "c.so", "runAs": "demo", "socket": "/var/packages/demo/var/demo.sock"})"));
    EXPECT_EQ(OwnerOf(kLinks + "a.lib"), "root:root");
    EXPECT_EQ(ReadJson(kLinks + "b.lib")[0]["socket"], "/old");
    ASSERT_TRUE(driver.Release(TIMING_HALT));

    // Read after the release: the merged list stays. The configured b.so, a.so, b.so and the
    // descriptors' c.so and a.so come out sorted and without duplicates as a.so, b.so, c.so.
    EXPECT_EQ(
        ReadJson(config),
        J(R"({"sock_path": "/var/packages/demo/var/demo.sock", "preload_libs": ["a.so", "b.so", "c.so"]})"));
    EXPECT_EQ(OwnerOf(config), "demo:demo");
    EXPECT_EQ(ModeOf(config), 0600U);
    EXPECT_FALSE(ReadJson(driver.Target("api/a.lib"))["A"].isMember("socket"));
}

TEST(WebApiDaemon, AConfigurationBehindALinkStaysPrivate)
{
    auto driver = WebApis(kDaemonRequest);
    Shell("cd " + driver.Target("") +
          " && mv daemon.json real && chown demo:demo real && ln -s real daemon.json");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));

    const std::string config = driver.Target("daemon.json");
    // Three entries show that the rewrite took place through the link; owner and mode must still
    // be those of the private original.
    EXPECT_EQ(ReadJson(config)["preload_libs"].size(), 3U);
    EXPECT_EQ(OwnerOf(config), "demo:demo");
    EXPECT_EQ(ModeOf(config), 0600U);
    ASSERT_TRUE(driver.Release(TIMING_HALT));

    // One that leads out of the payload is not read at all.
    WriteFile("/etc/secret.json", R"({"sock_path": "/run/root.sock", "key": "private"})", 0600);
    Shell("ln -sf /etc/secret.json " + config);
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ReadText("/etc/secret.json"), R"({"sock_path": "/run/root.sock", "key": "private"})");
    EXPECT_EQ(TargetOf(config), "/etc/secret.json");
}

// The account may swap a folder on the way to its configuration for a link between root's check and its
// write: here the folder leads out of the payload while the name still leads back into it.
TEST(WebApiDaemon, RewritesItsConfigurationOnlyInAFolderOfThePayload)
{
    auto driver = WebApis(R"({
        "apis": [{"type": "webapi", "lib": ["api/a.lib"]}],
        "apidaemon": {"daemon_config": "swapped/daemon.json", "auto_preload_webapi_libs": true}})");
    Shell("mkdir -p /etc/attack && ln -s " + driver.Target("daemon.json") +
          " /etc/attack/daemon.json && ln -s " + "/etc/attack " + driver.Target("swapped"));
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    // The name must still be a link. Replacing the configuration in that outside folder would have
    // left a regular file there.
    EXPECT_EQ(TargetOf("/etc/attack/daemon.json"), driver.Target("daemon.json"));
}

TEST(WebApiDaemon, LeavesItsConfigurationAloneUnlessAskedToPreload)
{
    auto driver = WebApis(R"({"apis": [{"type": "webapi", "lib": ["api/b.lib"]}],
        "apidaemon": {"daemon_config": "daemon.json", "auto_preload_webapi_libs": false}})");
    const std::string before = ReadText(driver.Target("daemon.json"));
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    // The text is compared as it stands, so even the duplicate b.so must remain.
    EXPECT_EQ(ReadText(driver.Target("daemon.json")), before);
    // Pointing at the socket does not depend on preloading: for a webapi entry the existing "/old"
    // is overwritten.
    EXPECT_EQ(ReadJson(kLinks + "b.lib")[0]["socket"], "/var/packages/demo/var/demo.sock");
}

TEST(WebApiDaemon, BadSettingsFailTheStartAndTakeBackTheLinks)
{
    auto driver = WebApis("{}");
    SystemLog log;
    // Each case changes one place in a request that otherwise works. scopes.json fails as an array
    // where an object is needed, and a.lib as an object without sock_path. The last case adds a
    // second lib that is not JSON after a valid one, so the first must not stay published.
    const struct {
        const char* path;
        Json::Value value;
        const char* message;
    } cases[] = {
        {".apidaemon.daemon_config", "../INFO", "daemon_config is not valid../INFO"},
        {".apidaemon", J(R"({"daemon_config": "daemon.json"})"), "auto_preload_webapi_libs not exist"},
        {".apidaemon.daemon_config", "scopes.json", "cannot read config file: "},
        {".apidaemon.daemon_config", "api/a.lib", "must exist sock_path"},
        {".apis[0].lib[1]", "api/a.auth", "open json failed : "},
    };
    for (const auto& [path, value, message] : cases) {
        SCOPED_TRACE(message);
        Json::Value request = J(kDaemonRequest);
        // make creates the node when the path does not exist yet, which is how lib[1] gets added
        // to a list of one.
        Json::Path(path).make(request) = value;
        driver.SetRequest(request);
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_TRUE(log.Contains(message));
        EXPECT_EQ(List(kLinks), Strings{});
    }
}

TEST(WebApiDaemon, PointsTheApisOnlyAtASocketInThePackagesOwnFolders)
{
    auto driver = WebApis(kDaemonRequest);
    SystemLog log;
    // Near misses as well as plain outsiders: dot segments, a path with no file name, one directly
    // in the package's folder, and demo.x and variable, which a bare prefix comparison with demo
    // or var would let through.
    for (const char* socket :
         {"/run/postgresql/.s.PGSQL.5432", "/var/packages/demo/var/../../pgsql/var/s",
          "/var/packages/demo/var/./s", "/var/packages/demo/var/", "/var/packages/demo/s",
          "/var/packages/demo.x/var/s", "/var/packages/demo/variable/s", "var/s", ""}) {
        SCOPED_TRACE(socket);
        WriteFile(driver.Target("daemon.json"), R"({"sock_path": ")" + std::string(socket) + R"("})");
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_TRUE(log.Contains("sock_path must lie in the package's own folders"));
        EXPECT_EQ(List(kLinks), Strings{});
    }
    for (const char* socket : {"/var/packages/demo/target/run/api.sock", "/var/packages/demo/tmp/api.sock"}) {
        // Written anew each round and without preload_libs, so a configuration that lacks the list
        // must be accepted as well.
        WriteFile(driver.Target("daemon.json"), R"({"sock_path": ")" + std::string(socket) + R"("})");
        ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
        EXPECT_EQ(ReadJson(kLinks + "a.lib")["A"]["socket"], socket);
        ASSERT_TRUE(driver.Release(TIMING_HALT));
    }
}

} // namespace
} // namespace test
