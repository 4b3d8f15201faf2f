/*
 * Feeds the upgrade, listing, icon and download code with store replies that claim too much, are
 * very large or never end. A typical test saves an automatic-update schedule, offers archives with
 * list entries that may contradict them, runs the registered check and looks at the installed
 * payloads. The tests of size and time do the work in child processes or against a clock, so that
 * memory can be measured and an endless transfer given up. The schedule has to be saved before the
 * daily check is run, since the check's command is read from the saved schedule.
 */
#include "quorpkg/auto_upgrade.h"
#include "quorpkg/icons.h"
#include "quorpkg/package_info.h"
#include "quorpkg/server.h"
#include "quorpkg/tool.h"
#include "server/pkgcurltool.h"
#include "support/processes.h"
#include "support/store.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <thread>

// What a package store says is believed only as far as it is its to say, and what it sends is bounded.
namespace test {
namespace {

using namespace QUORPackageServer;
using namespace QUORPackageTool;

constexpr char kFeedsFile[] = "/usr/quor/etc/packages/feeds";

// Returns nothing because ASSERT_TRUE needs a void function. A failure ends only this helper, and
// the calling test goes on.
void LocalInstall(const std::string& name)
{
    std::string message;
    PKG_ERRCODE code = kErrNone;
    Json::Value details;
    ASSERT_TRUE(InstallQbxImpl(nullptr, TestPackage(name, "1.0-1").Pack().c_str(), nullptr, false, nullptr,
                               nullptr, message, code, details, false, false));
}

std::string InstalledPayload(const std::string& name)
{
    return ReadText("/var/packages/" + name + "/target/README");
}

// The command is in the file only once a schedule has been saved.
void RunDailyCheck()
{
    Shell(ReadJson("/var/lib/qvx/crond.json")["system"]["autopkgupgrade"]["cmd"].asString());
}

// Tells whether a process is over without waiting for it. A missing stat file means that it is
// gone, and the state Z that it has ended but has not been collected by its parent.
bool HasEnded(pid_t pid)
{
    const auto stat = util::ReadRegularFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    // The state follows the command name, which is in parentheses and may contain some itself, so
    // the last one counts. In "42 (quor) Z 1" it is at position 8, and 8 + 2 = 10 is the Z.
    return !stat || stat->substr(stat->rfind(')') + 2, 1) == "Z";
}

// With the second argument of Save true, automatic update covers all packages, so the list can
// stay empty.
void UpdateAllAutomatically()
{
    Json::Value none(Json::arrayValue);
    ASSERT_TRUE(PMSSavaSchedule(0, 0, -1) && Save(true, true, none));
}

TEST(AutomaticUpgrade, InstallsANewDependencyOnlyWithTheUpdateThatNeedsIt)
{
    for (const char* name : {"chosen", "unchosen", "loud"}) {
        LocalInstall(name);
    }
    Store store;
    store.Offer(TestPackage("chosen", "2.0-1").Info("install_dep_packages", "lib"));
    store.Offer(TestPackage("lib", "1.0-1"));
    // Automatic update takes neither of these updates: one was not chosen, the other cannot go silently.
    store.Offer(TestPackage("unchosen", "2.0-1").Info("install_dep_packages", "extra"));
    // The dependencies of updates that are not taken are on offer too, so their absence at the end
    // shows that they were left out and not just unavailable.
    store.Offer(TestPackage("extra", "1.0-1"));
    store.Offer(TestPackage("loud", "2.0-1").Info("install_dep_packages", "other"),
                J(R"({"silent_upgrade": false})"));
    store.Offer(TestPackage("other", "1.0-1"));
    // Loud is chosen as well, so only its entry's silent_upgrade of false can keep it back.
    Json::Value chosen = J(R"(["chosen", "loud"])");
    ASSERT_TRUE(PMSSavaSchedule(0, 0, -1) && Save(true, false, chosen));

    RunDailyCheck();

    EXPECT_EQ(InstalledPayload("chosen"), "chosen 2.0-1");
    EXPECT_EQ(InstalledPayload("lib"), "lib 1.0-1");
    EXPECT_EQ(InstalledPayload("unchosen"), "unchosen 1.0-1");
    EXPECT_EQ(InstalledPayload("loud"), "loud 1.0-1");
    EXPECT_FALSE(Exists("/var/packages/extra"));
    EXPECT_FALSE(Exists("/var/packages/other"));
}

TEST(AutomaticUpgrade, LeavesAnUpdateWhoseListEntriesAddWhatNoSignedArchiveNeeds)
{
    UpdateAllAutomatically();
    Store store;
    struct Claim {
        const char* host;
        /// Empty where the claim is in the update's own entry.
        const char* dependency;
        // The package that only a store entry asks for.
        const char* planted;
    };
    // The first case puts the claim in the update's own entry. The second puts it one step further
    // away, in the entry of lib, which the update's archive really needs.
    for (const auto& [host, dependency, planted] :
         {Claim{"host1", "", "planted"}, Claim{"host2", "lib", "planted2"}}) {
        SCOPED_TRACE(host);
        LocalInstall(host);
        store.SetList(J(R"({"packages": [], "beta_packages": []})"));
        // The maker's archives say nothing of the planted package; only the store's entry names it.
        const Json::Value claim = J(R"({"deppkgs": ")" + std::string(planted) + R"("})");
        TestPackage update(host, "2.0-1");
        if (*dependency != '\0') {
            update.Info("install_dep_packages", dependency);
            store.Offer(TestPackage(dependency), claim);
        }
        // In the second case the update's own entry carries no claim, so only that of lib can
        // bring in planted2.
        store.Offer(update, *dependency == '\0' ? claim : Json::Value());
        store.Offer(TestPackage(planted));

        // Runs twice, so that nothing the first check leaves behind lets the update through on the
        // second.
        for (int check = 0; check < 2; ++check) {
            RunDailyCheck();
            // The whole update is left, not just the planted package: the host stays at 1.0-1 and
            // even lib, which the archive does need, is not installed.
            EXPECT_EQ(InstalledPayload(host), std::string(host) + " 1.0-1");
            EXPECT_FALSE(Exists("/var/packages/" + std::string(planted)));
            EXPECT_FALSE(Exists("/var/packages/lib"));
            EXPECT_EQ(DownloadLeftovers(), "");
        }
    }
}

TEST(AutomaticUpgrade, InstallsTheNewDependenciesThatTheSignedArchivesNeed)
{
    LocalInstall("host1");
    UpdateAllAutomatically();
    Store store;
    store.Offer(TestPackage("host1", "2.0-1").Info("install_dep_packages", "planted"));
    // The same kind of claim as in the refused cases, but here the archive's own PKG_DEPS names
    // planted2 too, so the chain host1, planted, planted2 is installed in full.
    store.Offer(TestPackage("planted").Conf("PKG_DEPS", "[planted2]\n"), J(R"({"deppkgs": "planted2"})"));
    store.Offer(TestPackage("planted2"));

    RunDailyCheck();

    EXPECT_EQ(InstalledPayload("host1"), "host1 2.0-1");
    EXPECT_EQ(InstalledPayload("planted"), "planted 1.0-1");
    EXPECT_EQ(InstalledPayload("planted2"), "planted2 1.0-1");
    EXPECT_EQ(DownloadLeftovers(), "");
}

TEST(AutomaticRepair, InstallsOnlyAReplacementThatItsSignedArchiveMakesOne)
{
    constexpr char kLimits[] = "/etc.defaults/quorpackageslimit.conf";
    // The store's entries claim both as replacements; only the second archive says that it is one.
    const Json::Value claim = J(R"({"replacepkgs": "unfit", "replaceforcepkgs": "unfit"})");
    struct Offered {
        const char* replacement;
        bool replaces;
    };
    // The impostor goes first because it must leave unfit in place, which the successor then
    // replaces.
    for (const auto& [replacement, replaces] : {Offered{"impostor", false}, Offered{"successor", true}}) {
        SCOPED_TRACE(replacement);
        // The limit is lifted while unfit is installed and set again afterwards, so that it does
        // not get in the way of installing 1.0-1.
        WriteFile(kLimits, "");
        if (!Exists("/var/packages/unfit")) {
            LocalInstall("unfit");
        }
        WriteFile(kLimits, "unfit=\"2.0-2\"\n");
        Store store;
        TestPackage package(replacement);
        if (replaces) {
            package.Info("install_replace_packages", "unfit").Info("install_replace_force_packages", "unfit");
        }
        store.Offer(package, claim);

        PMSCheckUpgrade(true, nullptr, nullptr, nullptr, true, true);

        // The two results go together: either the replacement is there and unfit is gone, or
        // nothing has changed.
        EXPECT_EQ(Exists("/var/packages/" + std::string(replacement)), replaces);
        EXPECT_EQ(Exists("/var/packages/unfit"), !replaces);
        EXPECT_EQ(DownloadLeftovers(), "");
    }
}

TEST(UpgradeNotices, ShowTheStoresDisplayNameAsText)
{
    LocalInstall("app");
    Store store;
    // The display name is markup that a desktop or a mail program would act on if it were passed
    // on as it is.
    Json::Value entry =
        J(R"({"package": "app", "version": "2.0-1", "dname": "<img src=x onerror=alert(1)>"})");
    entry["link"] = store.Url(Store::ArchivePath("app"));
    // Offers the bare entry and no archive: the test is about the notices, not about an upgrade.
    store.Offer(entry);
    // Automatic update refuses it aloud, and the notice of updates names it.
    Json::Value none(Json::arrayValue);
    ASSERT_TRUE(PMSSavaSchedule(1, 1, -1) && Save(true, true, none));

    ASSERT_TRUE(PMSCheckUpgrade(true, nullptr, nullptr, nullptr, false, false));

    const Strings notices = DesktopNotices();
    EXPECT_EQ(notices.size(), 2U);
    for (const std::string& notice : notices) {
        SCOPED_TRACE(notice);
        EXPECT_TRUE(notice.starts_with("PkgMgr_AutoUpdateNonSupport") ||
                    notice.starts_with("PkgMgr_UpgradePkg"));
        // The desktop notices must not contain an opening bracket at all, while the mail must show
        // the name with its brackets escaped.
        EXPECT_EQ(notice.find('<'), std::string::npos);
    }
    const Json::Value mail = ReadJson("/var/lib/qvx/mail.json");
    ASSERT_EQ(mail.size(), 1U);
    EXPECT_EQ(mail[0]["placeholders"]["%PKG_HAS_UPDATE%"], "&lt;img src=x onerror=alert(1)&gt;");
}

TEST(FeedList, KeepsTheCredentialsInAFeedsAddressFromOtherAccounts)
{
    Store store;
    const std::string url = store.AddFeed(
        "/feed", J(R"({"packages": [{"package": "fed", "version": "1.0-1"}], "keyrings": ["k"]})"));
    Json::Value feeds(Json::arrayValue);
    const std::string secret = MadeSecret("s3cret");
    feeds.append(Json::objectValue)["feed"] =
        "http://agent:" + secret + "@" + url.substr(std::string("http://").size());
    Shell("rm " + std::string(kFeedsFile));
    WriteJson(kFeedsFile, feeds);
    // The feeds file holds the secret by necessity, so it is closed to other accounts; what the
    // test looks for is copies elsewhere.
    Shell("chmod 0600 " + std::string(kFeedsFile));

    Json::Value list;
    // The query comes before the search, so that any cache or log it writes already exists.
    ASSERT_TRUE(PMSQueryOtherPkgServer(true, "enu", list));
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0]["package"], "fed");

    // Searches as an account without rights or groups. Files it cannot read are skipped and their
    // errors dropped, so any name printed is a file that shows the secret to everyone.
    EXPECT_EQ(TryShell("setpriv --reuid=nobody --regid=nogroup --clear-groups "
                       "grep -rl " +
                       secret + " /etc /run /tmp /usr/quor /var 2>/dev/null")
                  .output,
              "");
}

/// A list at every bound of a reply: 4 MiB and 60,000 values, in as many entries as fit, which the list
/// completes with members of its own.
std::string ListAtTheBounds(const std::string& prefix)
{
    // The number is padded to five digits, so every entry has the same length and the size of the
    // list can be worked out from entry 0.
    const auto entry = [&](std::size_t number, const std::string& description) {
        return util::Format(R"({"package": "%s%05zu", "version": "2.0-1", "desc": "%s"},)", prefix.c_str(),
                            number, description.c_str());
    };
    // The root and its two arrays, then each entry and its three members.
    const std::size_t entries = (kReplyElements - 3) / 4;
    const std::string head = R"({"beta_packages": [], "packages": [)";
    const std::string tail = "]}";
    // The space left for descriptions once the frame and the entries without them are taken off.
    // With 60,000 values there are (60,000 - 3) / 4 = 14,999 entries.
    const std::size_t room = kReplyLimit - head.size() - tail.size() - entries * entry(0, "").size();
    // The division drops a remainder of less than one byte per entry, under 15 KB in all, so the
    // list stays below the limit but within one per cent of it.
    const std::string description(room / entries, 'x');
    std::string list = head;
    for (std::size_t number = 0; number < entries; ++number) {
        list += entry(number, description);
    }
    // Takes off the comma after the last entry, which JSON does not allow.
    list.pop_back();
    return list + tail;
}

// What a list costs a list host at the bounds of the store's replies: the tool as a whole process, as it runs
// on the appliance, and a host program beyond what it held before. The appliance gives a list host 48 MiB.
TEST(StoreList, AtTheBoundsOfAReplyFitsTheMemoryOfAListHost)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps what is freed in quarantine and pads what is not, some three times over.
    constexpr long kLimitMiB = 4 * 48;
#else
    constexpr long kLimitMiB = 48;
#endif
    Store store;
    const std::string official = ListAtTheBounds("p");
    ASSERT_LE(official.size(), kReplyLimit);
    // Guards the test itself: a list well below the limit would measure too little.
    ASSERT_GT(official.size(), kReplyLimit / 100 * 99);
    store.Serve(Store::kListPath, {.body = official, .contentType = "application/json"});
    Json::Value feeds(Json::arrayValue);
    // Each feed has its own prefix, so the four lists have no package in common and cannot be
    // merged into a smaller one.
    for (int feed = 0; feed < 4; ++feed) {
        const std::string path = "/feed" + std::to_string(feed);
        feeds.append(Json::objectValue)["feed"] =
            store.Serve(path, {.body = ListAtTheBounds("f" + std::to_string(feed) + "-"),
                               .contentType = "application/json"});
    }
    WriteJson(kFeedsFile, feeds);

    struct Case {
        const char* what;
        /// The MiB that the list took, or nothing when it listed nothing.
        std::function<std::optional<long>()> list;
    };
    const Case cases[] = {
#if !defined(__SANITIZE_ADDRESS__)
        // The sanitizer's own shadow of a whole process counts in its resident size.
        {"quorpkg serverlist",
         [] {
             // Package numbers run from 0 to 14998, so finding p14000 shows that the list was read
             // nearly to its end and not cut short.
             const bool listed = TryShell("quorpkg serverlist >/tmp/list").status == 0 &&
                                 util::Contains(ReadText("/tmp/list"), R"("p14000")");
             // Gives the largest resident size among the children that have been waited for, in
             // KiB on Linux, hence the division by 1024.
             rusage usage{};
             getrusage(RUSAGE_CHILDREN, &usage);
             return listed ? std::optional(usage.ru_maxrss / 1024) : std::nullopt;
         }},
#endif
        {"the feeds in a host program",
         [] {
             // A peak never falls, so the difference is what the list added to what this process
             // had already used.
             const long before = PeakKiB();
             Json::Value list;
             const bool listed = PMSQueryOtherPkgServer(true, "enu", list) && list.size() > 0;
             return listed ? std::optional((PeakKiB() - before) / 1024) : std::nullopt;
         }},
    };
    for (const auto& [what, list] : cases) {
        SCOPED_TRACE(what);
        // Each case runs in a fresh process, because a peak reached in one would hide that of the
        // next.
        ChildProcess lister([&] {
            const std::optional<long> mebibytes = list();
            // An exit status holds only 0 to 255. The figure is capped at 250, which is above both
            // limits (48, or 192 with the sanitizer), and 255 is kept for a list that came out
            // empty.
            return mebibytes ? static_cast<int>(std::min(*mebibytes, 250L)) : 255;
        });
        const int peakMiB = lister.Wait();
        EXPECT_NE(peakMiB, 255);
        EXPECT_LT(peakMiB, kLimitMiB);
    }
}

TEST(FeedList, GivesUpOnFeedsThatTrickleWithinTheTimeOfOneRequest)
{
    Store store;
    // Faster than the stall guard, so that only the time limit of a request ends them.
    for (const char* path : {"/trickle", "/trickle2"}) {
        store.AddFeed(path, J("[]"));
        // Replaces the feed's reply by 200 spaces every second, which never become a complete JSON
        // text.
        store.Serve(path, {.body = std::string(200, ' '), .repeatEvery = std::chrono::seconds(1)});
    }
    const auto start = std::chrono::steady_clock::now();
    Json::Value list;
    PMSQueryOtherPkgServer(true, "enu", list);
    // The bound covers both feeds together, so they may not each use up the full time one after
    // the other. Only the time is checked, not what the query returns.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(130));
}

TEST(StoreLookup, TakesOnlyEntriesOfThePackagesThatWereAsked)
{
    Store store;
    // The reply mixes the package that was asked for with another one.
    store.ServeJson(Store::kHistoryPath, J(R"({"packages": [
        {"package": "app", "version": "1.0-1", "link": "http://127.0.0.1:1/app.qbx"},
        {"package": "evil", "version": "9.0-1", "link": "http://127.0.0.1:1/evil.qbx"}]})"));
    PackageInfo app;
    app.package = "app";
    app.version = "1.0-1";
    std::vector<PackageInfo> found;
    ASSERT_TRUE(PMSGetPkgListFromServer("enu", {app}, found));
    EXPECT_EQ(NamesOf(found), Strings{"app"});

    store.ServeJson(Store::kHistoryPath, J(R"({"packages": [
        {"package": "evil", "version": "9.0-1", "link": "http://127.0.0.1:1/evil.qbx"}]})"));
    PackageInfo asked = app;
    // With only the other package in the reply the lookup fails, and the record passed in keeps
    // its own name.
    EXPECT_FALSE(PMSGetPkgFromServer("enu", asked));
    EXPECT_EQ(asked.package, "app");
}

TEST(IconCache, NeverFillsItsVolume)
{
    // Twenty icons of almost 2 MiB come to about 40 MiB, far more than the 24 MiB volume holds, so
    // the cache has to stop or make room by itself.
    MountVolume("/var/cache", "size=24m");
    WebServer server;
    const std::string icon = PngImage(2 * 1024 * 1024 - 64);
    const std::string url = server.Serve("/icon", {.body = icon, .contentType = "image/png"});
    std::array<char, 128> webPath{};
    for (int package = 0; package < 20; ++package) {
        const std::string name = "app" + std::to_string(package);
        PMSGetServerImage("STORE", name.c_str(), "1", "72.png", url.c_str(), webPath.data(),
                          static_cast<int>(webPath.size()), true);
    }
    struct statvfs volume {};
    ASSERT_EQ(statvfs("/var/cache", &volume), 0);
    // Room for at least one more icon must remain. The product is taken in 64 bits so that a large
    // volume cannot overflow it.
    EXPECT_GE(std::uint64_t{volume.f_bavail} * volume.f_frsize, icon.size());
}

TEST(StoreDownload, GivesUpOnAnArchiveThatTricklesWithoutEnd)
{
    Store store;
    // Faster than the stall guard, and without a declared size.
    const std::string link =
        store.Serve("/trickle", {.body = std::string(200, 'x'), .repeatEvery = std::chrono::seconds(1)});
    // Runs in a child process, so that an install that never ends can be left behind without
    // blocking the test.
    ChildProcess install([&] {
        return BackgroundInstall(nullptr, nullptr, "app", nullptr, nullptr, "enu", 0, link.c_str(), nullptr,
                                 false, false)
                   ? 0
                   : 1;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    // Polls instead of waiting for the child, since a wait would last as long as the install does.
    // After four minutes the loop ends either way and the last expectation decides.
    while (!HasEnded(install.Pid()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // One request only: having given up, the install must not begin the same endless download
    // again.
    EXPECT_EQ(store.Requests("/trickle").size(), 1U);
    EXPECT_TRUE(HasEnded(install.Pid()));
}

} // namespace
} // namespace test
