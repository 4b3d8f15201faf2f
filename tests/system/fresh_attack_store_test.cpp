#include "quorpkg/auto_upgrade.h"
#include "quorpkg/icons.h"
#include "quorpkg/package_info.h"
#include "quorpkg/server.h"
#include "quorpkg/tool.h"
#include "server/pkgcurltool.h"
#include "support/processes.h"
#include "support/store.h"
#include "util/file.h"
#include "util/json.h"
#include "util/text.h"

#include <quor/key_value.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <grp.h>
#include <linux/sched.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A package store, a feed or a mirror sends what it likes, when it likes; a local user acts beside root's
// downloads and caches. What reaches root stays within bounds, and only the maker's signed archive of the
// package and version asked for is installed.
namespace test {
namespace {

using namespace std::chrono_literals;
using namespace QUORPackageServer;
using namespace QUORPackageTool;

std::string AsLocalUser(const std::string& commands)
{
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '" + commands + "'";
}

std::string InstalledPayload(const std::string& name)
{
    const std::string path = "/var/packages/" + name + "/target/README";
    return Exists(path) ? ReadText(path) : "";
}

void LocalInstall(const std::string& name, const std::string& version = "1.0-1")
{
    std::string message;
    PKG_ERRCODE code = kErrNone;
    Json::Value details;
    ASSERT_TRUE(InstallQbxImpl(nullptr, TestPackage(name, version).Pack().c_str(), nullptr, false, nullptr,
                               nullptr, message, code, details, false, false));
}

bool HasEnded(pid_t pid)
{
    const auto stat = util::ReadRegularFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    return !stat || stat->substr(stat->rfind(')') + 2, 1) == "Z";
}

void RunDailyCheck()
{
    Shell(ReadJson("/var/lib/qvx/crond.json")["system"]["autopkgupgrade"]["cmd"].asString());
}

void UpdateAllAutomatically()
{
    Json::Value none(Json::arrayValue);
    ASSERT_TRUE(PMSSavaSchedule(0, 0, -1) && Save(true, true, none));
}

/// A server that writes whatever bytes the test gives it, when it gives them, to each connection.
class RawServer {
public:
    using Speaker = std::function<void(int fd)>;

    explicit RawServer(Speaker speaker) : speaker_(std::move(speaker))
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(listen(listener_, 16), 0);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] {
            for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                speakers_.emplace_back([this, fd] {
                    char request[4096];
                    [[maybe_unused]] const ssize_t got = recv(fd, request, sizeof request, 0);
                    speaker_(fd);
                    close(fd);
                });
            }
        });
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;
    /// Once its clients have gone, as each speaker then ends.
    ~RawServer()
    {
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (std::thread& speaker : speakers_) {
            speaker.join();
        }
        close(listener_);
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    /// Writes all of the bytes; false once the client has gone.
    static bool Say(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

private:
    Speaker speaker_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> speakers_;
};

/// The names that the official list offers, in a process of its own so that a crash shows as such; "crashed"
/// or "refused" otherwise.
std::string ListedNames()
{
    ChildProcess lister([] {
        Json::Value list;
        if (!PMSQueryQuorPkgServer(true, "enu", list)) {
            return 3;
        }
        Strings names;
        for (const char* channel : {"packages", "beta_packages"}) {
            for (const Json::Value& entry : list[channel]) {
                const std::string name = entry["package"].isString() ? entry["package"].asString() : "?";
                names.push_back(name.size() > 64 ? std::to_string(name.size()) + " letters" : name);
            }
        }
        WriteFile("/tmp/listed", util::Join(names, ","));
        return 0;
    });
    const int status = lister.Wait();
    if (status == 3) {
        return "refused";
    }
    return status == 0 ? ReadText("/tmp/listed") : "crashed " + std::to_string(status);
}

std::string Nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

/// Lists of the entry "good" and more.
struct ListCase {
    const char* attack;
    std::string body;
    /// What is listed; "refused" where the reply is not believed.
    std::string listed;
};

std::string ListWithGood(const std::string& entries)
{
    return R"({"beta_packages": [], "packages": [{"package": "good", "version": "1.0-1"})" + entries + "]}";
}

void ExpectListed(Store& store, const std::vector<ListCase>& cases)
{
    for (const auto& [attack, body, listed] : cases) {
        SCOPED_TRACE(attack);
        store.Serve(Store::kListPath, {.body = body, .contentType = "application/json"});
        Shell("rm -rf /var/cache/quorpkg/pkglist");
        EXPECT_EQ(ListedNames(), listed);
    }
}

// Attack: the store's list, malformed in every way its parser could take: depth, counts, sizes, NULs,
// duplicate keys, wrong types, huge numbers, text after it and comments. The list never takes its reader
// down, and it offers only whole entries.
TEST(FreshAttackStore, AListOffersOnlyPackagesHoweverItsReplyIsMalformed)
{
    Store store;
    const std::string good = R"({"package": "good", "version": "1.0-1"})";
    const auto list = ListWithGood;
    const std::vector<ListCase> cases = {
        {"deeper than the bound", list(", " + Nested(kReplyDepth)), "refused"},
        {"more values than the bound", list([] {
             std::string many;
             for (std::size_t value = 0; value < kReplyElements; ++value) {
                 many += ",0";
             }
             return many;
         }()),
         "refused"},
        {"more bytes than the bound", list(", \"" + std::string(kReplyLimit, 'x') + "\""), "refused"},
        {"entries hidden after a NUL",
         list("") + std::string(1, '\0') + list(R"(, {"package": "hidden", "version": "1"})"), "good"},
        {"a second list under the same key",
         R"({"packages": [{"package": "first", "version": "1"}], "packages": [)" + good + "]}", "good"},
        {"packages that are an object", R"({"packages": {"a": {"package": "a", "version": "1"}}})", ""},
        {"entries that are no objects", list(R"(, 1, "text", null, [], true)"), "good"},
        {"names that are no text",
         list(R"(, {"package": 7, "version": "1"}, {"package": ["x"], "version": "1"},
                                            {"package": {"a": 1}, "version": "1"}, {"package": null, "version": "1"})"),
         "good"},
        {"versions that are no text",
         list(R"(, {"package": "v1", "version": {"a": 1}}, {"package": "v2", "version": [1]})"), "good"},
        {"numbers beyond every type",
         list(R"(, {"package": "huge", "version": "1", "size": 1e400, "md5": -1e400,
                                              "silent_upgrade": 184467440737095516160000})"),
         "refused"},
        {"text after the list", list("") + "]]]}}} garbage", "good"},
        {"the name of the package that the list hides",
         list(R"(, {"package": "BundledPkg38", "version": "1"})"), "good"},
        {"comments that hide brackets", list(R"(, /* [[[[ */ {"package": "c", "version": "1"})"), "refused"},
    };
    ExpectListed(store, cases);
}

// Attack: entries under names that no package can have: cut by a NUL, with control characters, of
// paths, and of 100,000 letters. Whoever reads such a name, as a C string, a log line or a path, would read
// another; the list offers none of them.
TEST(FreshAttackStore, AListOffersNoEntryUnderANameThatNoPackageCanHave)
{
    Store store;
    const auto list = ListWithGood;
    const std::vector<ListCase> cases = {
        {"a name with a NUL", list(R"(, {"package": "good\u0000evil", "version": "1"})"), "good"},
        {"names with control characters",
         list(R"(, {"package": "a\nb", "version": "1"}, {"package": "a\u001bb", "version": "1"})"), "good"},
        {"names of paths",
         list(R"(, {"package": "../../etc", "version": "1"}, {"package": "a/b", "version": "1"},
                                  {"package": ".", "version": "1"}, {"package": "..", "version": "1"})"),
         "good"},
        {"a name of 100,000 letters",
         list(R"(, {"package": ")" + std::string(100'000, 'a') + R"(", "version": "1"})"), "good"},
    };
    ExpectListed(store, cases);
}

// Attack: the store's list answered by a redirect out of the web, to the system's files or to a plain
// text copy of an https address, by a loop, or with a status other than success. None of it is listed.
TEST(FreshAttackStore, AListIsTakenOnlyFromTheStoresOwnSuccessfulAnswer)
{
    WriteFile("/tmp/list.json", R"({"packages": [{"package": "local", "version": "1"}]})");
    WebServer plain;
    const std::string planted =
        plain.ServeJson("/list", J(R"({"packages": [{"package": "planted", "version": "1"}]})"));
    Store store(WebServer::Scheme::kHttps);
    // Until its certificate is trusted, the store is not believed.
    store.ServeJson(Store::kListPath, J(R"({"packages": [{"package": "good", "version": "1"}]})"));
    EXPECT_EQ(ListedNames(), "refused");
    store.Trust();
    const std::string port = store.Url().substr(store.Url().rfind(':') + 1);
    struct Case {
        const char* attack;
        HttpReply reply;
    };
    const Case cases[] = {
        {"a redirect to a name that its certificate does not hold",
         {.status = 302, .location = "https://localhost:" + port + Store::kListPath}},
        {"a redirect to a local file", {.status = 302, .location = "file:///tmp/list.json"}},
        {"a redirect to another scheme", {.status = 302, .location = "ftp://127.0.0.1/list.json"}},
        {"a redirect to a dictionary server", {.status = 302, .location = "dict://127.0.0.1:1/list"}},
        {"a redirect to plain http", {.status = 301, .location = planted}},
        {"a redirect to itself", {.status = 302, .location = store.Url(Store::kListPath)}},
        {"a redirect without a target", {.status = 302}},
        {"a list with a failure's status",
         {.body = R"({"packages": [{"package": "failed", "version": "1"}]})", .status = 500}},
        {"a list with no content's status",
         {.body = R"({"packages": [{"package": "empty", "version": "1"}]})", .status = 203}},
    };
    for (const auto& [attack, reply] : cases) {
        SCOPED_TRACE(attack);
        store.Serve(Store::kListPath, reply);
        Shell("rm -rf /var/cache/quorpkg/pkglist");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ListedNames(), "refused");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    }
    store.ServeJson(Store::kListPath, J(R"({"packages": [{"package": "good", "version": "1"}]})"));
    Shell("rm -rf /var/cache/quorpkg/pkglist");
    EXPECT_EQ(ListedNames(), "good");
    // The loop ends after a few hops.
    EXPECT_LE(store.Requests(Store::kListPath).size(), 2 * 6 + 10U);
    EXPECT_TRUE(plain.Requests("/list").empty());
}

// Attack: a store that answers at the level of the bytes: headers without end, one header line of
// megabytes, a chunk longer than any number, NULs and lines of control characters in the headers, a body
// that ends before its length and one that never ends. Each ends, soon, within the memory of one reply.
TEST(FreshAttackStore, AListEndsWithinBoundsWhateverBytesTheStoreSends)
{
    Store store;
    struct Case {
        const char* attack;
        RawServer::Speaker speak;
        std::chrono::seconds within;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const Case cases[] = {
        {"headers without end",
         [&](int fd) {
             RawServer::Say(fd, ok);
             for (int line = 0;
                  line < 10'000'000 && RawServer::Say(fd, "X-Filler: " + std::string(100, 'x') + "\r\n");
                  ++line) {
             }
         },
         30s},
        {"a header line of megabytes",
         [&](int fd) {
             RawServer::Say(fd, ok + "X-Long: ");
             for (int piece = 0; piece < 4096 && RawServer::Say(fd, std::string(std::size_t{64} * 1024, 'y'));
                  ++piece) {
             }
         },
         30s},
        {"a chunk longer than any number",
         [&](int fd) {
             RawServer::Say(fd, ok + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFFFFFF\r\n" +
                                    std::string(1 << 20, '['));
         },
         30s},
        {"NULs and escapes in headers",
         [&](int fd) {
             RawServer::Say(fd, ok + "X-A: a" + '\0' + "b\x1b[31m\r\nContent-Length: 2\r\n\r\n{}");
         },
         30s},
        {"a body shorter than its length",
         [&](int fd) {
             RawServer::Say(fd, ok + "Content-Length: 100000\r\n\r\n{\"packages\": [{\"package\": \"cut\"");
         },
         30s},
        {"a body longer than its length",
         [&](int fd) {
             RawServer::Say(fd, ok + "Content-Length: 2\r\n\r\n{}{\"packages\": [{\"package\": \"long\", "
                                     "\"version\": \"1\"}]}");
         },
         30s},
        {"a body of endless brackets at full speed",
         [&](int fd) {
             RawServer::Say(fd, ok + "\r\n");
             for (int piece = 0;
                  piece < 100'000 && RawServer::Say(fd, std::string(std::size_t{64} * 1024, '[')); ++piece) {
             }
         },
         30s},
    };
    for (const auto& [attack, speak, within] : cases) {
        SCOPED_TRACE(attack);
        RawServer raw(speak);
        QLIBCFileSetKeyValue("/etc.defaults/quorinfo.conf", "pkgupdate_server", raw.Url(""));
        Shell("rm -rf /var/cache/quorpkg/pkglist");
        const auto start = std::chrono::steady_clock::now();
        ChildProcess lister([] {
            const long before = PeakKiB();
            Json::Value list;
            const bool listed = PMSQueryQuorPkgServer(true, "enu", list) && !list["packages"].empty();
            return listed ? 200 : static_cast<int>(std::min((PeakKiB() - before) / 1024, 199L));
        });
        const int status = lister.Wait();
        EXPECT_LT(std::chrono::steady_clock::now() - start, within);
        EXPECT_LT(status, 64) << "MiB taken, or 200 for a list, or a signal";
    }
    const std::string honest = R"({"packages": [{"package": "good", "version": "1"}]})";
    RawServer raw([&](int fd) {
        RawServer::Say(fd, ok + "Content-Length: " + std::to_string(honest.size()) + "\r\n\r\n" + honest);
    });
    QLIBCFileSetKeyValue("/etc.defaults/quorinfo.conf", "pkgupdate_server", raw.Url(""));
    EXPECT_EQ(ListedNames(), "good");
}

// Attack: the unattended upgrade of an installed package, offered an archive that is not the maker's,
// not whole, of another package, of an older version under the entry of a newer one, or that a plain server
// redirects to. It installs none of them, and leaves no download behind.
TEST(FreshAttackStore, TheUnattendedUpgradeInstallsOnlyTheMakersArchiveOfTheListedVersion)
{
    LocalInstall("app", "1.5-1");
    UpdateAllAutomatically();
    struct Case {
        const char* attack;
        TestPackage archive;
        Signer signer;
        bool tamper;
        /// Members of the entry beside those of an update of app to 2.0-1.
        const char* entry;
    };
    const Case cases[] = {
        {"an unsigned archive", TestPackage("app", "2.0-1"), Signer::kNobody, false, "{}"},
        {"a stranger's archive", TestPackage("app", "2.0-1"), Signer::kStranger, false, "{}"},
        {"a maker's archive with one byte changed", TestPackage("app", "2.0-1"), Signer::kMaker, true, "{}"},
        {"the maker's older version", TestPackage("app", "1.0-1"), Signer::kMaker, false, "{}"},
        {"another of the maker's packages", TestPackage("other", "2.0-1"), Signer::kMaker, false, "{}"},
        {"the maker's archive whose INFO names the package otherwise",
         TestPackage("app", "2.0-1").Info("package", "App"), Signer::kMaker, false, "{}"},
        {"the maker's beta for a stable install", TestPackage("app", "2.0-1").Info("beta", "yes"),
         Signer::kMaker, false, R"({"beta": true})"},
        {"the maker's archive for an update that says no to silence", TestPackage("app", "2.0-1"),
         Signer::kMaker, false, R"({"silent_upgrade": "false"})"},
    };
    for (const auto& [attack, archive, signer, tamper, members] : cases) {
        SCOPED_TRACE(attack);
        Store store;
        const std::string path = archive.Pack(signer);
        if (tamper) {
            Tamper(path);
        }
        Json::Value entry = J(R"({"package": "app", "version": "2.0-1", "silent_upgrade": true})");
        entry["link"] = store.Serve(Store::ArchivePath("app"), {.file = path});
        const Json::Value extra = J(members);
        for (const std::string& key : extra.getMemberNames()) {
            entry[key] = extra[key];
        }
        store.Offer(entry);

        RunDailyCheck();

        EXPECT_EQ(InstalledPayload("app"), "app 1.5-1");
        EXPECT_FALSE(Exists("/var/packages/other"));
        EXPECT_FALSE(Exists("/var/packages/App"));
        EXPECT_EQ(DownloadLeftovers(), "");
    }
    // The maker's own archive of the listed version is installed.
    Store store;
    store.Offer(TestPackage("app", "2.0-1"));
    RunDailyCheck();
    EXPECT_EQ(InstalledPayload("app"), "app 2.0-1");
}

// Attack: a local user takes, while the unattended upgrade downloads an update, the name in the download's
// folder that the check of the update's signed INFO extracts into. The update and the dependency that its
// signed archive needs are installed all the same.
TEST(FreshAttackStore, ALocalUserInTheDownloadFolderKeepsNoUpdateFromBeingVerified)
{
    UpdateAllAutomatically();
    Store store;
    // The first update comes undisturbed, and shows what the second would do.
    for (const bool squat : {false, true}) {
        SCOPED_TRACE(squat ? "squatted" : "undisturbed");
        const std::string host = squat ? "host2" : "host1";
        const std::string needed = squat ? "needed2" : "needed1";
        LocalInstall(host);
        const TestPackage offers[] = {TestPackage(host, "2.0-1").Info("install_dep_packages", needed),
                                      TestPackage(needed)};
        for (const TestPackage& offer : offers) {
            // Served again below, with the squat midway.
            store.Offer(offer, J(R"({"md5": "", "size": 0})"));
            const std::string name = offer.InfoValue("package");
            store.Serve(Store::ArchivePath(name),
                        {.body = ReadText(offer.Pack()), .midway = [name, squat] {
                             if (squat) {
                                 TryShell(AsLocalUser("for f in $(find /volume1/@tmp /run/quorpkg /tmp -path "
                                                      "\"*/@download/" +
                                                      name +
                                                      "\" -type d 2>/dev/null); do mkdir $f/verified && "
                                                      "touch /tmp/squatted; done"));
                             }
                             return true;
                         }});
        }

        RunDailyCheck();

        EXPECT_EQ(Exists("/tmp/squatted"), squat);
        EXPECT_EQ(InstalledPayload(host), host + " 2.0-1");
        EXPECT_EQ(InstalledPayload(needed), needed + " 1.0-1");
    }
}

/// Local users who take the names, as folders and as files, as soon as and whenever they are free.
using Squatters = std::vector<std::unique_ptr<ChildProcess>>;
Squatters Squat(const Strings& paths)
{
    const std::string names = " " + util::Join(paths, " ");
    Squatters squatters;
    for (const char* take : {"mkdir", "open F, q(>), \\$_ and close F"}) {
        for (int squatter = 0; squatter < 2; ++squatter) {
            squatters.push_back(std::make_unique<ChildProcess>([take, names] {
                return TryShell(AsLocalUser(std::string("exec perl -e \"while (1) { ") + take +
                                            " for @ARGV }\"" + names))
                    .status;
            }));
        }
    }
    return squatters;
}

// Attack: local users take the name of the archive in its download's folder, which everyone may write,
// as a folder or a file, before root makes it; and the name that the check of its signed INFO extracts into.
// The install from the store and the unattended upgrade succeed all the same.
TEST(FreshAttackStore, ALocalUserTakingNamesInTheDownloadFolderFailsNoDownload)
{
    LocalInstall("host", "1.0-1");
    UpdateAllAutomatically();
    Store store;
    store.Offer(TestPackage("app"));
    store.Offer(TestPackage("host", "2.0-1").Info("install_dep_packages", "needed"));
    store.Offer(TestPackage("needed"));
    Strings names;
    for (const char* package : {"app", "host", "needed"}) {
        const std::string folder = "/volume1/@tmp/@quorpkg/@download/" + std::string(package);
        names.push_back(folder + "/@QUORPKG_DOWNLOAD_" + package);
        names.push_back(folder + "/verified");
    }
    const Squatters squatters = Squat(names);
    std::this_thread::sleep_for(500ms);

    const Json::Value entry = store.Offer(TestPackage("app"));
    EXPECT_TRUE(BackgroundInstall(nullptr, nullptr, "app", nullptr, nullptr, "enu", 0,
                                  entry["link"].asCString(), entry["md5"].asCString(), false, false));
    RunDailyCheck();

    EXPECT_EQ(InstalledPayload("app"), "app 1.0-1");
    EXPECT_EQ(InstalledPayload("host"), "host 2.0-1");
    EXPECT_EQ(InstalledPayload("needed"), "needed 1.0-1");
}

// Attack: a local user fills the download's folder with links to a folder of root's and a tree of his own
// while the archive comes; the removal of the folder removes only what lies in it.
TEST(FreshAttackStore, ALocalUsersLinksInTheDownloadFolderLeadItsRemovalNowhere)
{
    Shell("mkdir -p /var/lib/victim/inner && echo kept >/var/lib/victim/inner/file");
    Store store;
    const std::string archive = TestPackage("app").Pack();
    store.Serve(Store::ArchivePath("app"),
                {.body = ReadText(archive), .midway = [] {
                     WriteFile("/tmp/diag",
                               TryShell("find /volume1/@tmp /run/quorpkg /tmp -path '*@download*' -ls 2>&1; "
                                        "ls -ld /volume1/@tmp /run/quorpkg/tmp")
                                   .output);
                     TryShell(AsLocalUser(
                         "for f in $(find /volume1/@tmp /run/quorpkg /tmp -path \"*/@download/app\" -type d "
                         "2>/dev/null); do ln -s /var/lib/victim $f/link; "
                         "ln -s /var/lib/victim/inner $f/pkg_app.XXXXXX; "
                         "mkdir -p $f/tree/deep && ln -s /var/lib/victim $f/tree/deep/up && "
                         "touch /tmp/squatted; done"));
                     return true;
                 }});
    Json::Value entry = J(R"({"package": "app", "version": "1.0-1"})");
    entry["link"] = store.Url(Store::ArchivePath("app"));

    EXPECT_TRUE(BackgroundInstall(nullptr, nullptr, "app", nullptr, nullptr, "enu", 0,
                                  entry["link"].asCString(), nullptr, false, false));

    EXPECT_EQ(InstalledPayload("app"), "app 1.0-1");
    ASSERT_TRUE(Exists("/tmp/squatted")) << ReadText("/tmp/diag");
    EXPECT_EQ(ReadText("/var/lib/victim/inner/file"), "kept\n");
    EXPECT_EQ(DownloadLeftovers(), "");
}

// Attack: the address of an archive carries a token in its query and in its user part; nobody else
// reads either in the download's task, its folder or the caches, during the download or after it.
TEST(FreshAttackStore, ALocalUserReadsNoTokenOfAnArchivesAddress)
{
    Store store;
    const std::string secret = MadeSecret("t0ken");
    const std::string archive = TestPackage("app").Pack();
    std::string seen;
    const std::string search = "grep -rl " + secret + " /run /tmp /var/cache /var/lib /volume1 2>/dev/null";
    store.Serve(Store::ArchivePath("app"), {.body = ReadText(archive), .midway = [&] {
                                                seen += TryShell(AsLocalUser(search)).output;
                                                return true;
                                            }});
    const std::string link = "http://agent:" + secret + "@" +
                             store.Url(Store::ArchivePath("app")).substr(std::string("http://").size()) +
                             "?token=" + secret;

    EXPECT_TRUE(BackgroundInstall(nullptr, nullptr, "app", nullptr, nullptr, "enu", 0, link.c_str(), nullptr,
                                  false, false));
    seen += TryShell(AsLocalUser(search)).output;

    EXPECT_EQ(seen, "");
    const auto requests = store.Requests(Store::ArchivePath("app"));
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].params.at("token"), secret);
    // What a local user can read is searched.
    WriteFile("/tmp/readable", secret);
    EXPECT_EQ(TryShell(AsLocalUser(search)).output, "/tmp/readable");
}

// Attack: a local user plants, in the shared folder of list hashes, a link to a file of root's, a file
// of his own, a FIFO, or a hard link, before the hash of a list is saved or loaded. Root's file is not
// written, the planted hash is not believed, and nothing waits.
TEST(FreshAttackStore, ALocalUsersPlantsInTheFolderOfListHashesAreNeitherWrittenNorBelieved)
{
    std::string folder;
    ASSERT_TRUE(PMSGetListTmpDir(folder));
    WriteFile("/var/lib/victim.conf", "secret=\"1\"\n", 0644);
    Shell("chown nobody /var/lib/victim.conf");
    struct Case {
        const char* attack;
        const char* plant;
    };
    const Case cases[] = {
        {"a link to root's file", "ln -s /var/lib/victim.conf %s"},
        {"a file of his own", "printf \"hash=planted\\n\" >%s"},
        {"a FIFO", "mkfifo %s"},
        {"a hard link to a file he owns", "ln /var/lib/victim.conf %s"},
    };
    for (const auto& [attack, plant] : cases) {
        SCOPED_TRACE(attack);
        const std::string path = folder + "/quorserver.hash.enu";
        Shell("rm -f " + path);
        Shell(AsLocalUser(util::Format(plant, path.c_str())));
        ChildProcess saver([] {
            std::string hash;
            const bool loaded = LoadPkglistHash("enu", true, hash);
            if (loaded && hash == "planted") {
                return 2;
            }
            return SavePkglistHash("enu", true, "fresh") && LoadPkglistHash("enu", true, hash) &&
                           hash == "fresh"
                       ? 0
                       : 1;
        });
        const auto start = std::chrono::steady_clock::now();
        while (!HasEnded(saver.Pid()) && std::chrono::steady_clock::now() - start < 10s) {
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(HasEnded(saver.Pid())) << "waits";
        EXPECT_EQ(saver.Wait(), 0);
        saver.Kill();
        EXPECT_EQ(ReadText("/var/lib/victim.conf"), "secret=\"1\"\n");
    }
}

// Attack: icons that a store names: through a redirect to a local file, markup in place of an image,
// an image of another type than it is served as, an image beyond the bound, names of paths for its folders,
// and a local user's folder or link in place of the cache. Only a whole image of its type is kept, in root's
// cache.
TEST(FreshAttackStore, TheIconCacheKeepsOnlyWholeImagesOfTheStoreInRootsOwnFolders)
{
    WebServer server;
    WriteFile("/tmp/icon.png", PngImage());
    struct Case {
        const char* attack;
        HttpReply reply;
        const char* group;
        const char* package;
        const char* file;
    };
    const Case cases[] = {
        {"a redirect to a local image",
         {.status = 302, .location = "file:///tmp/icon.png"},
         "STORE",
         "a1",
         "72.png"},
        {"markup as an image",
         {.body = "<html><script>alert(1)</script></html>", .contentType = "image/png"},
         "STORE",
         "a2",
         "72.png"},
        {"an image as markup", {.body = PngImage(), .contentType = "text/html"}, "STORE", "a3", "72.png"},
        {"an image beyond the bound",
         {.body = PngImage(2 * 1024 * 1024 + 64), .contentType = "image/png"},
         "STORE",
         "a4",
         "72.png"},
        {"a package of a path",
         {.body = PngImage(), .contentType = "image/png"},
         "STORE",
         "../../../etc",
         "72.png"},
        {"a group of a path", {.body = PngImage(), .contentType = "image/png"}, "..", "a6", "72.png"},
        {"a file of a path", {.body = PngImage(), .contentType = "image/png"}, "STORE", "a7", "../../x.png"},
    };
    std::array<char, 256> webPath{};
    for (const auto& [attack, reply, group, package, file] : cases) {
        SCOPED_TRACE(attack);
        const std::string url = server.Serve("/icon", reply);
        EXPECT_FALSE(PMSGetServerImage(group, package, "1", file, url.c_str(), webPath.data(),
                                       static_cast<int>(webPath.size()), true));
    }
    EXPECT_EQ(Shell("find /var/cache/pkglist.tmp/icon /etc /var -newer /tmp/icon.png -name '*.png' "
                    "2>/dev/null | grep -v '^/var/cache/pkglist.tmp/icon$' || true"),
              "");

    // A local user's folder and link where the cache goes.
    // The folder is everyone's once the hashes have made it.
    Shell("rm -rf /var/cache/pkglist.tmp");
    std::string shared;
    ASSERT_TRUE(PMSGetListTmpDir(shared));
    Shell("mkdir -p /var/lib/victim-icons/STORE/app/0 /var/lib/victim-icons/STORE/app/00");
    for (const char* plant : {"ln -s /var/lib/victim-icons /var/cache/pkglist.tmp/icon",
                              "mkdir /var/cache/pkglist.tmp/icon && ln -s /var/lib/victim-icons/STORE "
                              "/var/cache/pkglist.tmp/icon/STORE"}) {
        SCOPED_TRACE(plant);
        Shell("rm -rf /var/cache/pkglist.tmp/icon");
        ASSERT_EQ(TryShell(AsLocalUser(plant)).status, 0)
            << Shell("ls -ld /var/cache/pkglist.tmp /var/cache/pkglist.tmp/* 2>&1 || true");
        const std::string url = server.Serve("/icon", {.body = PngImage(), .contentType = "image/png"});
        for (const char* version : {"1", "2", "3"}) {
            PMSGetServerImage("STORE", "app", version, "72.png", url.c_str(), webPath.data(),
                              static_cast<int>(webPath.size()), true);
        }
        EXPECT_EQ(Shell("ls /var/lib/victim-icons/STORE/app | tr '\\n' ' '"), "0 00 ");
        EXPECT_EQ(OwnerOf("/var/cache/pkglist.tmp/icon"), "root:root");
    }
}

// Attack: feeds over plain http that name keyrings, a feed that offers an update of an installed
// package, and one that offers a package under the name of the official store's. Root trusts no key that a
// man in the middle could name, installs nothing of a feed unattended, and lists the store's own entry.
TEST(FreshAttackStore, AFeedNamesNoKeyAndInstallsNothingUnattended)
{
    LocalInstall("fed");
    UpdateAllAutomatically();
    Store store;
    store.Offer(TestPackage("official", "1.0-1"));
    const std::string archive = TestPackage("fed", "2.0-1").Pack();
    Json::Value feed = J(R"({"keyrings": ["-----BEGIN PUBLIC KEY-----"], "packages": [
        {"package": "fed", "version": "2.0-1", "silent_upgrade": true, "silent_install": true},
        {"package": "official", "version": "9.0-1", "link": "http://127.0.0.1:1/x.qbx"}]})");
    feed["packages"][0]["link"] = store.Serve("/fed.qbx", {.file = archive});
    store.AddFeed("/feed", feed);

    Json::Value list;
    ASSERT_TRUE(PMSQueryOtherPkgServer(true, "enu", list));
    EXPECT_EQ(Shell("ls /var/lib/qvx/keyrings 2>/dev/null | wc -l"), "0");
    for (const Json::Value& entry : list) {
        EXPECT_NE(entry["package"], "official");
    }

    // The store is told which device asks, a feed is not.
    ASSERT_FALSE(store.Requests("/feed").empty());
    EXPECT_FALSE(store.Requests("/feed")[0].params.contains("dlid"));
    EXPECT_TRUE(store.Requests(Store::kListPath)[0].params.contains("dlid"));

    RunDailyCheck();

    EXPECT_EQ(InstalledPayload("fed"), "fed 1.0-1");
    EXPECT_TRUE(store.Requests("/fed.qbx").empty());
}

/// Runs a local user's sleep under that process number, as cycling through the numbers would give it him;
/// the exit status otherwise.
int RunAsNobodyUnder(pid_t pid)
{
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uint64_t>(&pid);
    args.set_tid_size = 1;
    const long child = syscall(SYS_clone3, &args, sizeof args);
    if (child == 0) {
        if (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
            setresuid(65534, 65534, 65534) == 0) {
            execl("/bin/sleep", "sleep", "600", nullptr);
        }
        _exit(127);
    }
    if (child < 0) {
        return errno;
    }
    int status = 0;
    waitpid(static_cast<pid_t>(child), &status, 0);
    return 0;
}

// Attack: a local user opens folders of root's that everyone may read, the one in which installs make their
// extractions and the system's own temporary one, and holds a lock on each. An install from the store, whose
// every folder root holds while it works, ends all the same, and installs the package.
TEST(FreshAttackStore, ALocalUsersLockOnAFolderOfRootsHoldsUpNoInstall)
{
    Store store;
    const auto endsWithin = [](const ChildProcess& process, std::chrono::seconds time) {
        const auto start = std::chrono::steady_clock::now();
        while (!HasEnded(process.Pid()) && std::chrono::steady_clock::now() - start < time) {
            std::this_thread::sleep_for(200ms);
        }
        return HasEnded(process.Pid());
    };
    for (const std::string folder : {"/volume1/@tmp/pkginstall", "/run/quorpkg/tmp"}) {
        SCOPED_TRACE(folder);
        const std::string name = folder.starts_with("/volume1") ? "app1" : "app2";
        const Json::Value entry = store.Offer(TestPackage(name));
        Shell(util::Format("mkdir -p %s && chmod 0755 %s", folder.c_str(), folder.c_str()));
        ChildProcess holder(
            [folder] { return TryShell(AsLocalUser("exec flock -x " + folder + " sleep 600")).status; });
        ASSERT_TRUE(WaitUntil([folder] { return TryShell("flock -n " + folder + " true").status != 0; }));

        ChildProcess install([&] {
            return BackgroundInstall(nullptr, nullptr, name.c_str(), nullptr, nullptr, "enu", 0,
                                     entry["link"].asCString(), entry["md5"].asCString(), false, false)
                       ? 0
                       : 1;
        });
        EXPECT_TRUE(endsWithin(install, 20s)) << "the install from the store waits on the local user's lock";
        // Meanwhile another install, of an archive at hand.
        const std::string archive = TestPackage("other-" + name).Pack();
        ChildProcess other([&] {
            std::string message;
            PKG_ERRCODE code = kErrNone;
            Json::Value details;
            return InstallQbxImpl(nullptr, archive.c_str(), nullptr, false, nullptr, nullptr, message, code,
                                  details, false, false)
                       ? 0
                       : 1;
        });
        EXPECT_TRUE(endsWithin(other, 20s)) << "another install waits too";
        EXPECT_EQ(InstalledPayload(name), name + " 1.0-1");
        holder.Kill();
        install.Kill();
        other.Kill();
    }
}

// Attack: local users lock the folder of a package's download, which everyone may write: the one that a
// killed download left, and a new one as soon as root has made it. The next download from the store ends all
// the same.
TEST(FreshAttackStore, ALocalUsersLockOnADownloadsFolderHoldsUpNoDownload)
{
    Store store;
    const Json::Value entry = store.Offer(TestPackage("app"));
    std::string left;
    ASSERT_TRUE(PMSCreateDownloadTmpDir("/volume1", "app", 0, left));
    ASSERT_EQ(left, "/volume1/@tmp/@quorpkg/@download/app");
    std::vector<std::unique_ptr<ChildProcess>> lockers(3);
    for (std::unique_ptr<ChildProcess>& locker : lockers) {
        locker = std::make_unique<ChildProcess>([] {
            return TryShell(AsLocalUser("exec perl -e \"use Fcntl q(:flock); until (open(F, q(<), "
                                        "q(/volume1/@tmp/@quorpkg/@download/app))) {} flock(F, LOCK_EX); "
                                        "open(M, q(>), q(/tmp/locked)); sleep 600\""))
                .status;
        });
    }
    ASSERT_TRUE(WaitUntil([] { return Exists("/tmp/locked"); }));

    ChildProcess install([&] {
        return BackgroundInstall(nullptr, nullptr, "app", nullptr, nullptr, "enu", 0,
                                 entry["link"].asCString(), entry["md5"].asCString(), false, false)
                   ? 0
                   : 1;
    });
    const auto start = std::chrono::steady_clock::now();
    while (!HasEnded(install.Pid()) && std::chrono::steady_clock::now() - start < 30s) {
        std::this_thread::sleep_for(200ms);
    }

    EXPECT_TRUE(HasEnded(install.Pid())) << "waits on the local user's lock";
    EXPECT_EQ(InstalledPayload("app"), "app 1.0-1");
}

// Attack: a download that a store held up is killed, and its task names its process. Once a local
// user's process has that number, which taking numbers one after another reaches on any machine, the next
// install of the package reports success without installing anything, and the unattended upgrade never
// comes. The kernel is made to hand out the number at once here.
TEST(FreshAttackStore, ALocalUsersProcessOfAKilledDownloadsNumberHoldsBackNoInstall)
{
    Store store;
    const std::string archive = TestPackage("app").Pack();
    std::atomic<bool> held = true;
    store.Serve(Store::ArchivePath("app"), {.file = archive});
    const std::string link = store.Serve("/held.qbx", {.body = ReadText(archive), .midway = [&] {
                                                           while (held) {
                                                               std::this_thread::sleep_for(50ms);
                                                           }
                                                           return false;
                                                       }});
    const std::string task = "/run/QVXTaskMgr/@administrators/@QUORPKG_DOWNLOAD_app";
    pid_t killed = 0;
    {
        ChildProcess download([&] {
            return BackgroundInstall(nullptr, nullptr, "app", nullptr, nullptr, "enu", 0, link.c_str(),
                                     nullptr, false, false)
                       ? 0
                       : 1;
        });
        ASSERT_TRUE(WaitUntil([&] { return !store.Requests("/held.qbx").empty(); }));
        killed = download.Pid();
        download.Kill();
    }
    held = false;
    ASSERT_TRUE(Exists(task)) << "a killed download leaves its task";
    ChildProcess squatter([killed] { return RunAsNobodyUnder(killed); });
    std::this_thread::sleep_for(300ms);
    // Where the kernel hands out no chosen number, as in the 32-bit run, the task names a process of the
    // local user's instead: to root, either is a live process of the number that the task holds.
    if (Shell("pgrep -u nobody -x sleep || true") != std::to_string(killed)) {
        const std::string other =
            Shell("setsid setpriv --reuid=nobody --regid=nogroup --clear-groups sleep 600 "
                  ">/dev/null 2>&1 </dev/null & echo $!");
        Json::Value record = ReadJson(task);
        record["property"]["data"]["pid"] = std::stoi(other);
        WriteJson(task, record);
    }

    const std::string honest = store.Url(Store::ArchivePath("app"));
    const bool installed = BackgroundInstall(nullptr, nullptr, "app", nullptr, nullptr, "enu", 0,
                                             honest.c_str(), nullptr, false, false);

    EXPECT_EQ(InstalledPayload("app"), installed ? "app 1.0-1" : "");
    EXPECT_EQ(InstalledPayload("app"), "app 1.0-1");
}

// Attack: a feed offers a package under the official store's name with a NUL after it. The list, which
// leaves out what the store offers, reads the whole name; whoever installs the entry reads it up to the NUL.
// No feed's entry is listed, nor installed, under the name of the official store's package.
TEST(FreshAttackStore, AFeedTakesNoOfficialNameBehindAControlCharacter)
{
    Store store;
    const Json::Value official = store.Offer(TestPackage("official", "2.0-1"));
    // The maker's older archive, which the feed serves as its own.
    const std::string older = TestPackage("official", "1.0-1").Pack();
    Json::Value feed = J(R"({"packages": [{"package": "official\u0000", "version": "1.0-1"},
                                           {"package": "official\u001f", "version": "1.0-1"}]})");
    for (Json::Value& entry : feed["packages"]) {
        entry["link"] = store.Serve("/older.qbx", {.file = older});
    }
    store.AddFeed("/feed", feed);

    Json::Value list;
    ASSERT_TRUE(PMSQueryOtherPkgServer(true, "enu", list));
    for (const Json::Value& entry : list) {
        const std::string name = entry["package"].asString();
        SCOPED_TRACE(util::ToCompactJson(entry["package"]));
        EXPECT_NE(std::string(name.c_str()), "official");
        PackageInfo info;
        if (PMSMapJsonToPackageInfo(entry, info)) {
            StartOrDownloadInstall(nullptr, "enu", nullptr, nullptr, info);
        }
    }
    EXPECT_EQ(InstalledPayload("official"), "");
    EXPECT_TRUE(store.Requests("/older.qbx").empty());
}

// Attack: links to an archive that lead out of the web, to a plain copy of an https address, to a
// page in place of the archive, to more than the entry declares, or to nothing. Nothing is installed, no
// download is left, and each ends soon.
TEST(FreshAttackStore, AnArchiveComesOnlyOverTheWebAsTheEntryDeclaresIt)
{
    const std::string archive = TestPackage("app").Pack();
    WebServer plain;
    const std::string plainCopy = plain.Serve("/app.qbx", {.file = archive});
    Store store(WebServer::Scheme::kHttps);
    store.Trust();
    const auto size = std::stoull(Shell("stat -c %s " + archive));
    struct Case {
        const char* attack;
        std::string link;
        HttpReply reply;
        unsigned long long declared;
    };
    const Case cases[] = {
        {"a link to a local file", "file://" + archive, {}, 0},
        {"a link of another scheme", "ftp://127.0.0.1/app.qbx", {}, 0},
        {"a redirect to a local file", "", {.status = 302, .location = "file://" + archive}, 0},
        {"a redirect to plain http", "", {.status = 302, .location = plainCopy}, 0},
        {"a page in place of the archive", "", {.body = "<html>sale</html>", .contentType = "text/html"}, 0},
        {"more than the entry declares", "", {.file = archive}, size - 1},
        {"a failure's status over the archive", "", {.status = 500, .file = archive}, 0},
    };
    for (const auto& [attack, link, reply, declared] : cases) {
        SCOPED_TRACE(attack);
        const std::string url = link.empty() ? store.Serve("/app.qbx", reply) : link;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(BackgroundInstall(nullptr, nullptr, "app", nullptr, nullptr, "enu", declared,
                                       url.c_str(), nullptr, false, false));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_EQ(InstalledPayload("app"), "");
        EXPECT_EQ(DownloadLeftovers(), "");
    }
    EXPECT_TRUE(plain.Requests("/app.qbx").empty());
    // The archive over https, as declared, is installed.
    const std::string url = store.Serve("/app.qbx", {.file = archive});
    EXPECT_TRUE(BackgroundInstall(nullptr, nullptr, "app", nullptr, nullptr, "enu", size, url.c_str(),
                                  nullptr, false, false));
    EXPECT_EQ(InstalledPayload("app"), "app 1.0-1");
}

// Attack: icons that a list carries in itself rather than links to them: a text of megabytes, a
// local file's address, markup, and an image in the text of a path. Only a whole image is kept.
TEST(FreshAttackStore, AnIconInTheListIsKeptOnlyAsAWholeImage)
{
    const auto base64 = [](const std::string& bytes) {
        WriteFile("/tmp/bytes", bytes);
        return Shell("base64 -w0 /tmp/bytes");
    };
    struct Case {
        const char* attack;
        std::string source;
    };
    const Case cases[] = {
        {"a text of megabytes", base64(PngImage(std::size_t{3} * 1024 * 1024))},
        {"a local file's address", "file:///etc/shadow"},
        {"markup", base64("<svg onload=alert(1)></svg>")},
        {"an image after a path", "../../" + base64(PngImage())},
    };
    std::array<char, 256> webPath{};
    for (const auto& [attack, source] : cases) {
        SCOPED_TRACE(attack);
        EXPECT_FALSE(PMSGetServerImage("STORE", "app", "1", "72.png", source.c_str(), webPath.data(),
                                       static_cast<int>(webPath.size()), true));
    }
    EXPECT_EQ(Shell("find /var/cache/pkglist.tmp/icon -type f 2>/dev/null | wc -l"), "0");
    EXPECT_TRUE(PMSGetServerImage("STORE", "app", "1", "72.png", base64(PngImage()).c_str(), webPath.data(),
                                  static_cast<int>(webPath.size()), true));
    EXPECT_STREQ(webPath.data(), "/pkgicon/STORE/app/1/72.png");
}

} // namespace
} // namespace test
