#include "quorpkg/events.h"
#include "quorpkg/modules.h"
#include "quorpkg/server_list.h"
#include "server/pkgcurltool.h"
#include "support/processes.h"
#include "support/store.h"
#include "util/text.h"

#include <quor/key_value.h>

#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

namespace test {
namespace {

using namespace QUORPackageCore;

constexpr char kCaches[] = "/var/cache/quorpkg/pkglist";
constexpr char kFeeds[] = "/usr/quor/etc/packages/feeds";
constexpr char kLimits[] = "/etc.defaults/quorpackageslimit.conf";

/// "channel:name=version" for each entry.
Strings Summary(Json::Value list)
{
    Strings summary;
    for (auto [channel, entry] : PackageEntries(list)) {
        summary.push_back(channel + ":" + entry["id"].asString() + "=" + entry["version"].asString());
    }
    return summary;
}

class ServerLists : public testing::Test {
protected:
    Json::Value Official(bool force = false, const std::string& language = "enu")
    {
        Json::Value list;
        EXPECT_TRUE(lists.GetQuorAll(force, language, list));
        return list;
    }

    Json::Value Others()
    {
        Json::Value list;
        EXPECT_TRUE(lists.GetOtherAll(false, "enu", list));
        return list;
    }

    std::size_t Fetches() const { return store.Requests(Store::kListPath).size(); }

    Store store;
    ServerListService& lists = Modules::getServerListService();
};

TEST_F(ServerLists, DescribeTheDeviceToTheStore)
{
    Official(true, "ger");
    TestPackage("held", "1.0-1").Place();
    WriteFile(kLimits, "held=\"1.0-2\"\n");
    Official(true);

    const auto requests = store.Requests(Store::kListPath);
    const std::map<std::string, std::string> expected{{"timezone", "UTC"},
                                                      {"unique", "quorvane_evansport_qv214"},
                                                      {"arch", "evansport"},
                                                      {"major", "7"},
                                                      {"minor", "0"},
                                                      {"micro", "1"},
                                                      {"nano", "0"},
                                                      {"build", "42000"},
                                                      {"language", "ger"},
                                                      {"package_update_channel", "stable"},
                                                      {"ignore_rolling", "false"},
                                                      {"dlid", "\"0123456789abcdef\""}};
    EXPECT_EQ(requests.at(0).params, expected);
    EXPECT_EQ(requests.at(1).params.at("ignore_rolling"), "true");
}

TEST_F(ServerLists, SendNothingFromADeviceThatCannotDescribeItself)
{
    const std::string settings = ReadText("/etc/quorinfo.conf");
    for (const auto& [key, value] :
         {std::pair{"timezone", ""}, {"unique", "no_arch"}, {"package_update_channel", ""}}) {
        WriteFile("/etc/quorinfo.conf", settings);
        QLIBCINFOSetKeyValue(key, value);
        Json::Value list;
        EXPECT_FALSE(lists.GetQuorAll(true, "enu", list)) << key;
    }
    EXPECT_EQ(Fetches(), 0U);
}

TEST_F(ServerLists, KeyAndCompleteTheEntriesAndDropTheMalformed)
{
    store.SetList(J(R"({"categories": ["tools"], "banners": 1, "other": 2,
        "packages": [{"package": "a", "version": "0"}, {"package": "a", "version": "1", "dname": "", "beta": true},
                     {"package": "unversioned"}, {"package": "odd", "version": {}}, {"package": 5, "version": "1"},
                     {"package": ["x"], "version": "1"}, "text", null, [1],
                     {"package": "b", "version": 2, "dname": [], "ctl_install": {}, "replacepkgs": [],
                      "replaceforcepkgs": []}],
        "beta_packages": [{"package": "a", "version": "2", "dname": "A"}]})"));

    EXPECT_EQ(Official(), J(R"({"categories": ["tools"], "banners": 1,
        "stable": {"a": {"package": "a", "id": "a", "version": "1", "dname": "a", "beta": false, "source": "quor"},
                   "b": {"package": "b", "id": "b", "version": 2, "dname": "b", "beta": false, "source": "quor",
                         "ctl_install": {}, "replacepkgs": [], "replaceforcepkgs": []}},
        "beta": {"a": {"package": "a", "id": "a", "version": "2", "dname": "A", "beta": true, "source": "quor"}}})"));

    store.SetList(J(R"({"packages": "none", "beta_packages": {"a": {"package": "a", "version": "1"}}})"));
    EXPECT_EQ(Official(), J(R"({"stable": {}, "beta": {}})"));
}

TEST_F(ServerLists, FailWhenTheStoreGivesNoList)
{
    Json::Value list;
    for (const std::string& body : {std::string("[]"), std::string("<html>"), std::string(5000, '[')}) {
        store.Serve(Store::kListPath, {.body = body});
        EXPECT_FALSE(lists.GetQuorAll(false, "enu", list)) << body;
    }

    store.Stop();
    EXPECT_FALSE(lists.GetQuorAll(false, "enu", list));
    EXPECT_EQ(list, J(R"({"sec": "pkgmgr", "key": "fail_connect_server"})"));
    EXPECT_FALSE(lists.GetOtherAll(false, "enu", list));
    EXPECT_EQ(List(kCaches), Strings{});
}

// A reply that is not JSON reaches the log only as a short excerpt, which neither forges a line of its own
// nor moves the terminal of whoever reads the log.
TEST_F(ServerLists, LogABoundedEscapedExcerptOfAReplyThatIsNotJson)
{
    const std::string forged = "Jan  1 00:00:00 nas sshd[1]: Accepted password for root";
    store.Serve(Store::kListPath, {.body = "<html>\n" + forged + "\x1B[2J\r" + std::string(1 << 20, 'x')});
    SystemLog log;
    Json::Value list;
    EXPECT_FALSE(lists.GetQuorAll(false, "enu", list));

    const std::string text = log.Text();
    EXPECT_TRUE(util::Contains(text, "<html>\\x0A" + forged + "\\x1B[2J\\x0D")) << text;
    EXPECT_FALSE(util::Contains(text, "\n" + forged));
    EXPECT_FALSE(util::Contains(text, "\x1B"));
    EXPECT_LT(text.size(), 16U * 1024);
}

TEST_F(ServerLists, RefuseAndCacheNoReplyBeyondTheBoundsOfAStore)
{
    // Millions of empty arrays are small as text, and large as a tree.
    std::string flood = R"({"packages": [)";
    for (std::size_t count = 0; count < QUORPackageTool::kReplyElements; ++count) {
        flood += "[],";
    }
    flood += R"({"package": "a", "version": "1"}], "beta_packages": []})";
    const std::string deep =
        std::string(QUORPackageTool::kReplyDepth, '[') + std::string(QUORPackageTool::kReplyDepth, ']');
    for (const std::string& body : {flood, R"({"packages": [)" + deep + "]}"}) {
        store.Serve(Store::kListPath, {.body = body});
        Json::Value list;
        EXPECT_FALSE(lists.GetQuorAll(false, "enu", list));
        EXPECT_EQ(List(kCaches), Strings{});
    }

    store.Offer(J(R"({"package": "b", "version": "1"})"));
    store.AddFeed("/flood", {});
    store.Serve("/flood", {.body = flood});
    store.AddFeed("/fine", J(R"([{"package": "c", "version": "1"}])"));
    EXPECT_EQ(Summary(Others()), Strings{"stable:c=1"});
}

TEST_F(ServerLists, WeighTheForcedReplacementsOfALongEntryInTheTimeOfItsLength)
{
    // Every forced name is replaced, at the end of a text whose names begin as they do: a search of the one
    // text for each name of the other would take minutes.
    using QUORPackageTool::kReplyLimit;
    std::string forced;
    while (forced.size() < kReplyLimit / 4) {
        forced += util::Format("n%07zu:", forced.size());
    }
    std::string replaced;
    while (replaced.size() < kReplyLimit - 2 * forced.size() - 128 * 1024) {
        replaced += "nx:";
    }
    Json::Value entry = J(R"({"package": "long", "version": "1"})");
    entry["replaceforcepkgs"] = forced;
    entry["replacepkgs"] = replaced + forced;
    store.Offer(entry);

    ChildProcess lister([this] {
        alarm(20);
        return Summary(Official()) == Strings{"stable:long=1"} ? 0 : 1;
    });
    EXPECT_EQ(lister.Wait(), 0);
}

TEST_F(ServerLists, GiveEachFeedItsShareOfTheBoundsOfAReply)
{
    // The first feed answers at the bound of a reply, so that what it would leave is less than the next
    // needs.
    Json::Value big = J(R"({"packages": [{"package": "big", "version": "1"}]})");
    big["packages"][0]["desc"] = std::string(QUORPackageTool::kReplyLimit - 900, 'x');
    store.AddFeed("/big", big);
    Json::Value small = J(R"({"packages": [{"package": "small", "version": "1"}]})");
    small["packages"][0]["desc"] = std::string(1000, 'x');
    store.AddFeed("/small", small);

    EXPECT_EQ(Summary(Others()), Strings{"stable:small=1"});
}

TEST_F(ServerLists, AreCachedPerLanguageForFifteenMinutes)
{
    store.Offer(J(R"({"package": "a", "version": "1"})"));
    const auto age = [](const std::string& when) { Shell("touch -d '" + when + "' " + kCaches + "/*"); };
    EXPECT_FALSE(lists.HasQuorAll("enu"));
    const Json::Value fetched = Official();

    age("12 minutes ago");
    EXPECT_TRUE(lists.HasQuorAll("enu"));
    EXPECT_EQ(Official(), fetched);
    EXPECT_EQ(Fetches(), 1U);

    age("15 minutes ago");
    EXPECT_FALSE(lists.HasQuorAll("enu"));
    Official();
    Official(true);
    Official(false, "ger");
    EXPECT_EQ(Fetches(), 4U);

    Shell(std::string("for file in ") + kCaches + "/*; do echo '{' >$file; done");
    EXPECT_EQ(Official(), fetched);
}

// A caller's language names a cache file: only the system's languages get one, and any other is the default.
TEST_F(ServerLists, AreAskedForAndKeptInTheDefaultLanguageForOneTheSystemLacks)
{
    store.Offer(J(R"({"package": "a", "version": "1"})"));
    for (const char* language : {"/../escaped", "xyz", "enu\nx", "", "ger", "enu"}) {
        SCOPED_TRACE(language);
        EXPECT_EQ(Summary(Official(false, language)), Strings{"stable:a=1"});
    }
    EXPECT_EQ(Fetches(), 2U);
    EXPECT_EQ(List(kCaches), (Strings{"quorserver.filtered.enu", "quorserver.filtered.ger",
                                      "quorserver.raw.enu", "quorserver.raw.ger"}));
}

TEST_F(ServerLists, AreServedWithoutACacheWhereNoneCanBeKept)
{
    store.Offer(J(R"({"package": "a", "version": "1"})"));
    WriteFile(kCaches, "in the way");
    EXPECT_EQ(Summary(Official()), Strings{"stable:a=1"});
}

TEST_F(ServerLists, AreFilteredAnewAfterAnInstallWithoutAskingTheStore)
{
    store.Offer(J(R"({"package": "a", "version": "1"})"));
    store.Offer(J(R"({"package": "b", "version": "1", "ctl_install": "no"})"));
    EXPECT_EQ(Summary(Official()), Strings{"stable:a=1"});

    TestPackage("b").Place();
    Modules::getPackageEventService().emit(kEventRegistered, J(R"({"package": "b"})"));
    Modules::getPackageEventService().emit(kEventInstall, J(R"({"package": "b", "finished": true})"));

    EXPECT_EQ(Summary(Official()), (Strings{"stable:a=1", "stable:b=1"}));
    EXPECT_EQ(Fetches(), 1U);
}

// The same when the install could not evict the list.
TEST_F(ServerLists, AreFilteredAnewAfterAnyChangeOfTheRegistry)
{
    store.Offer(J(R"({"package": "a", "version": "1"})"));
    store.Offer(J(R"({"package": "b", "version": "1", "ctl_install": "no"})"));
    EXPECT_TRUE(InOtherProcess([this] { return Summary(Official()) == Strings{"stable:a=1"}; }));

    TestPackage("b").Place();
    EXPECT_EQ(Summary(Official()), (Strings{"stable:a=1", "stable:b=1"}));
    EXPECT_EQ(Fetches(), 1U);
}

TEST_F(ServerLists, LeaveOutWhatThisSystemMustNotOffer)
{
    TestPackage("breaker").Info("install_break_packages", "broken<2").Place();
    WriteFile(kLimits, "limited=\"[1-5,1-9]\"\nsystem=\"system\"\n");
    store.SetList(J(R"({"packages": [
        {"package": "BundledPkg38", "version": "1"},
        {"package": "breaker", "version": "2", "ctl_install": "no"},
        {"package": "upgrade-only", "version": "1", "ctl_install": "no"},
        {"package": "limited", "version": "1-4"},
        {"package": "broken", "version": "1"},
        {"package": "system", "version": "1", "replacepkgs": "spared", "replaceforcepkgs": "spared"},
        {"package": "spared", "version": "1"}
    ], "beta_packages": [
        {"package": "BundledPkg38", "version": "2"},
        {"package": "limited", "version": "1-5"},
        {"package": "broken", "version": "2"}]})"));

    EXPECT_EQ(Summary(Official()),
              (Strings{"stable:breaker=2", "stable:limited=1-4", "stable:spared=1", "beta:broken=2"}));

    util::RemoveTree(kLimits);
    EXPECT_EQ(Summary(Official(true)), Strings{});
}

TEST(ServerListFilter, RemovesForceReplacedPackagesOnlyWhenAllAreAlsoReplaced)
{
    // A name that is only part of a replaced one, as "e" of "e2", is not replaced.
    Json::Value list = J(R"({"stable": {"a": {}, "b": {}, "c": {}, "d": {}, "e": {},
                                        "partial": {"replaceforcepkgs": "c:x", "replacepkgs": "c"},
                                        "near": {"replaceforcepkgs": "e", "replacepkgs": "e2"},
                                        "lone": {"replaceforcepkgs": "d"}},
                             "beta": {"a": {}, "new": {"replaceforcepkgs": "a::b>=1", "replacepkgs": "a<2:b"}}})");

    EXPECT_TRUE(Modules::getServerListFilter().FilterForceReplacees(list));

    EXPECT_EQ(list, J(R"({"stable": {"c": {}, "d": {}, "e": {},
                                     "partial": {"replaceforcepkgs": "", "replacepkgs": "c"},
                                     "near": {"replaceforcepkgs": "", "replacepkgs": "e2"},
                                     "lone": {"replaceforcepkgs": "d"}},
                          "beta": {"new": {"replaceforcepkgs": "a::b>=1", "replacepkgs": "a<2:b"}}})"));
}

TEST(PackageEntryIterator, AddsNoChannelAndEndsWithAnException)
{
    Json::Value list = J(R"({"beta": {"a": 1}})");
    PackageEntryIterator entry(list, true);
    EXPECT_EQ((*entry).first, "beta");
    EXPECT_TRUE(++entry == PackageEntryIterator(list, false));
    EXPECT_THROW(*entry, std::out_of_range);
    EXPECT_EQ(list, J(R"({"beta": {"a": 1}})"));
}

TEST_F(ServerLists, MergeTheFeedsOfficialFirstThenNewestThenLast)
{
    store.Offer(J(R"({"package": "official", "version": "1"})"));
    store.Offer(J(R"({"package": "official-beta", "version": "1", "beta": true})"));
    store.AddFeed(
        "/z", J(R"([{"package": "newer", "version": "1.9"}, {"package": "tie", "version": "1", "from": "z"},
                              {"package": "official", "version": "9"}, {"package": "official-beta", "version": "9"},
                              {"package": "early", "version": "2", "beta": 1}, {"package": "bare"},
                              {"package": "", "version": "1"}, {"package": {}}, 7])"));
    store.AddFeed("/a", J(R"({"packages": [{"package": "newer", "version": "1.10", "beta": "yes"},
                                           {"package": "tie", "version": "1", "from": "a"},
                                           {"package": "early", "version": "1"}]})"));

    const Json::Value list = Others();

    EXPECT_EQ(Summary(list), (Strings{"stable:newer=1.10", "stable:tie=1", "beta:early=2"}));
    EXPECT_EQ(list["stable"]["tie"], J(R"({"package": "tie", "id": "tie", "dname": "tie", "version": "1",
                                           "from": "z", "beta": false, "source": "others"})"));
}

// Each offer of a name is weighed against the others of that name, so one name's many offers cost no more
// than as many names.
TEST_F(ServerLists, MergeAFeedOfManyVersionsOfOneNameInTime)
{
    Json::Value flood(Json::arrayValue);
    for (int version = 1; version <= 19'000; ++version) {
        flood.append(J(R"({"package": "flood"})"))["version"] = "1.0-" + std::to_string(version);
    }
    flood.append(J(R"({"package": "honest", "version": "1"})"));
    store.AddFeed("/flood", flood);

    const auto start = std::chrono::steady_clock::now();
    const Json::Value list = Others();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(Summary(list), (Strings{"stable:flood=1.0-64", "stable:honest=1"}));
}

TEST_F(ServerLists, SkipTheFeedsThatFailAndRetryWithAPost)
{
    store.AddFeed("/number", 5);
    store.AddFeed("/no-packages", J(R"({"other": []})"));
    store.AddFeed("/odd-packages", J(R"({"packages": {"a": {"package": "a", "version": "1"}}})"));
    store.AddFeed("/post-only", {});
    store.On("/post-only", [](const HttpRequest& request) {
        return HttpReply{.body = R"([{"package": "b", "version": "1"}])",
                         .status = request.method == "POST" ? 200 : 405};
    });
    Json::Value feeds = ReadJson(kFeeds);
    for (const Json::Value& odd :
         J(R"([1, {}, {"feed": ""}, {"feed": []}, {"feed": "http://127.0.0.1:1/down"}])")) {
        feeds.append(odd);
    }
    WriteJson(kFeeds, feeds);

    EXPECT_EQ(Summary(Others()), Strings{"stable:b=1"});
}

TEST_F(ServerLists, TakeFeedsOnlyWithinTheirShareOfTheBoundsOfOneReply)
{
    // Each of the large ones holds more than half of the values (four an entry) or of the bytes of one reply:
    // more than the share of either.
    const auto feed = [](const std::string& name, std::size_t entries, std::size_t padding) {
        Json::Value reply(Json::arrayValue);
        for (std::size_t entry = 0; entry < entries; ++entry) {
            Json::Value& offer = reply.append(Json::objectValue);
            offer["package"] = name + std::to_string(entry);
            offer["version"] = "1";
            offer["desc"] = std::string(padding, 'x');
        }
        return reply;
    };
    using QUORPackageTool::kReplyElements;
    using QUORPackageTool::kReplyLimit;
    for (const auto& [entries, padding] :
         {std::pair{kReplyElements / 2 / 4 + 1, std::size_t{0}}, {std::size_t{2}, kReplyLimit / 4}}) {
        SCOPED_TRACE(padding);
        WriteJson(kFeeds, Json::Value(Json::arrayValue));
        store.AddFeed("/first", feed("first", entries, padding));
        store.AddFeed("/second", feed("second", entries, padding));
        store.AddFeed("/small", feed("small", 1, 0));

        EXPECT_EQ(Summary(Others()), Strings{"stable:small0=1"});
    }
}

TEST_F(ServerLists, FollowTheFeedsFile)
{
    EXPECT_EQ(Others(), J(R"({"stable": {}, "beta": {}})"));
    EXPECT_FALSE(lists.HasOtherAll("enu"));

    store.AddFeed("/feed", J(R"([{"package": "a", "version": "1"}])"));
    Others();
    Others();
    EXPECT_TRUE(lists.HasOtherAll("enu"));
    EXPECT_EQ(store.Requests("/feed").size(), 1U);

    WriteFile(kFeeds, "");
    Shell(std::string("now=$(date +%s); touch -d @$now.1 ") + kCaches + "/*; touch -d @$now.2 " + kFeeds);
    EXPECT_FALSE(lists.HasOtherAll("enu"));
    EXPECT_EQ(Summary(Others()), Strings{});

    for (const char* damaged : {"[", "{}"}) {
        WriteFile(kFeeds, damaged);
        Json::Value list;
        EXPECT_FALSE(lists.GetOtherAll(true, "enu", list)) << damaged;
    }
}

TEST_F(ServerLists, KeepTheCredentialsOfFeedsAndLinksFromOtherAccountsAndTheLog)
{
    SystemLog log;
    store.Offer(J(R"({"package": "a", "version": "1", "link": "http://127.0.0.1/a.qbx?token=linksecret"})"));
    const std::string feed = store.AddFeed("/feed", J(R"([{"package": "b", "version": "1"}])"));
    // Only root may read the feeds file, so its addresses may hold a password or a token.
    Json::Value feeds;
    feeds.append(Json::objectValue)["feed"] = util::ReplaceAll(feed, "http://", "http://user:feedsecret@");
    feeds.append(Json::objectValue)["feed"] = "http://user:downsecret@127.0.0.1:1/down?token=downsecret";
    WriteJson(kFeeds, feeds);
    Shell(std::string("chmod 0600 ") + kFeeds);

    EXPECT_EQ(Summary(Official()), Strings{"stable:a=1"});
    EXPECT_EQ(Summary(Others()), Strings{"stable:b=1"});
    EXPECT_EQ(Shell("find /var/cache/quorpkg -type f -perm /o+r -exec grep -l secret {} + || true"), "");
    EXPECT_TRUE(log.Contains("127.0.0.1:1/down"));
    EXPECT_FALSE(log.Contains("secret")) << log.Text();
}

// Only a feed that nobody in between can speak for names the keys that its packages are signed with.
TEST_F(ServerLists, RegisterAndRemoveTheKeyringsOfAFeed)
{
    const std::string folder = "/var/lib/qvx/keyrings/";
    Store secure(WebServer::Scheme::kHttps);
    secure.Trust();
    Store& store = secure;
    store.AddFeed("/feed", J(R"({"packages": [], "keyrings": ["key"]})"));
    Others();
    ASSERT_EQ(List(folder).size(), 1U);
    EXPECT_EQ(ReadJson(folder + List(folder).front()), J(R"(["key"])"));
    EXPECT_EQ(Shell("find /tmp -name 'keyring*'"), "");

    store.AddFeed("/feed", J(R"({"packages": [], "keyrings": "not an array"})"));
    Others();
    EXPECT_EQ(List(folder).size(), 1U);

    store.AddFeed("/feed", J(R"({"packages": [], "keyrings": []})"));
    Others();
    EXPECT_EQ(List(folder), Strings{});

    SystemLog log;
    WriteScript("/usr/quor/bin/codesign", "exit 1");
    const std::string url =
        store.AddFeed("/feed", J(R"({"packages": [{"package": "a", "version": "1"}], "keyrings": ["key"]})"));
    EXPECT_EQ(Summary(Others()), Strings{"stable:a=1"});
    EXPECT_TRUE(log.Contains("Failed to update keyring, url=[" + url + "]"));
}

} // namespace
} // namespace test
