#include "quorpkg/package_info.h"
#include "quorpkg/server.h"
#include "support/processes.h"
#include "support/store.h"

#include <quor/key_value.h>

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageServer;
using namespace QUORPackageTool;

class ServerQueries : public testing::Test {
protected:
    ServerQueries() { QLIBCFileSetKeyValue("/etc.defaults/quorinfo.conf", "package_server", store.Url()); }

    Store store;
};

TEST_F(ServerQueries, FallBackToTheFirstInterfaceVersion)
{
    QLIBCFileSetKeyValue("/etc.defaults/VERSION", "productversion", "9.9.4");
    store.Serve("/api/getPackageListv1.php", {.body = "list"});

    std::string reply;
    ASSERT_TRUE(PMSQueryPkgServer("fre", reply, nullptr, true, J(R"({"ids": [1], "name": "x"})")));

    EXPECT_EQ(reply, "list");
    EXPECT_EQ(store.Requests("/api/getPackageListv2.php").size(), 1U);
    const HttpRequest request = store.Requests("/api/getPackageListv1.php").at(0);
    EXPECT_EQ(request.method, "GET");
    const std::map<std::string, std::string> expected{
        {"timezone", "UTC"},   {"unique", "quorvane_evansport_qv214"},
        {"arch", "evansport"}, {"major", "7"},
        {"minor", "0"},        {"micro", "4"},
        {"nano", "0"},         {"build", "42000"},
        {"language", "fre"},   {"package_update_channel", "stable"},
        {"ids", "[1]"},        {"name", "\"x\""}};
    EXPECT_EQ(request.params, expected);

    EXPECT_FALSE(PMSQueryPkgServer("fre", reply, store.Url("/own").c_str(), true, {}));
    EXPECT_EQ(reply, "");
    EXPECT_EQ(store.Requests("/own").at(0).method, "POST");
}

TEST_F(ServerQueries, CarryATokenThatAServerCanRepeat)
{
    QLIBCFileSetKeyValue("/etc.defaults/quorinfo.conf", "quorpkg_server", "any");
    store.ServeJson("/api/recommend.php", J(R"(["a"])"));

    Json::Value list;
    ASSERT_TRUE(PMSGetRecommendPkgList("enu", "recommend.php", list));

    EXPECT_EQ(list, J(R"(["a"])"));
    const auto params = store.Requests("/api/recommend.php").at(0).params;
    EXPECT_EQ(params.at("hx_token"), Shell("text=" + params.at("hx_time") + R"sh(
        md5() { printf %s "$1" | md5sum | cut -c 1-32; }
        for round in $(seq 0 $((0x$(md5 $text | cut -c 1)))); do text=$(md5 $text$(md5 $text)); done
        echo $text)sh"));

    store.Serve("/api/recommend.php", {.body = "<html>"});
    EXPECT_FALSE(PMSGetRecommendPkgList("enu", "recommend.php", list));
}

TEST_F(ServerQueries, GiveTheListsInTheOlderShapes)
{
    store.SetList(J(
        R"({"banners": [], "packages": [{"package": "b", "version": "1"}, {"package": "a", "version": "1"}]})"));
    store.AddFeed("/feed",
                  J(R"([{"package": "c", "version": "1", "beta": true}, {"package": "d", "version": "1"}])"));

    Json::Value list;
    ASSERT_TRUE(PMSQueryQuorPkgServer(false, "enu", list));
    EXPECT_EQ(list.getMemberNames(), (Strings{"banners", "beta_packages", "packages"}));
    EXPECT_EQ(list["packages"][1]["id"], "b");
    EXPECT_EQ(list["beta_packages"], J("[]"));

    list = J(R"(["earlier"])");
    ASSERT_TRUE(PMSQueryOtherPkgServer(false, "enu", list));
    EXPECT_EQ(list.size(), 3U);
    EXPECT_EQ(list[2]["id"], "c");

    Json::Value entry;
    EXPECT_FALSE(GetPackageInfoFromServer("c", entry, false, "enu"));
    EXPECT_FALSE(GetPackageInfoFromServer("c", entry, true, "enu", true));
    EXPECT_TRUE(GetPackageInfoFromServer("c", entry, false, "enu", true));
    EXPECT_EQ(entry, list[2]);
}

TEST(ListHash, IsKeptForEachListAndLocale)
{
    std::string hash;
    ASSERT_TRUE(SavePkglistHash("enu", true, "abc"));
    EXPECT_FALSE(LoadPkglistHash("enu", false, hash));
    EXPECT_FALSE(LoadPkglistHash("ger", true, hash));
    EXPECT_TRUE(LoadPkglistHash("enu", true, hash));
    EXPECT_EQ(hash, "abc");

    // A locale that the system lacks is the default one, whatever it names.
    EXPECT_TRUE(SavePkglistHash("/../escaped", true, "abd"));
    EXPECT_TRUE(LoadPkglistHash("enu", true, hash));
    EXPECT_EQ(hash, "abd");
    EXPECT_EQ(List("/var/cache/pkglist.tmp"), (Strings{"quorserver.hash.enu"}));
}

TEST(ListHash, IsNeitherReadNorWrittenThroughAPlantedLink)
{
    const std::string path = "/var/cache/pkglist.tmp/quorserver.hash.enu";
    WriteFile("/etc/secret", "hash=secret\npassword=secret\n", 0600);
    MakeLink("/etc/secret", path);

    std::string hash;
    EXPECT_FALSE(LoadPkglistHash("enu", true, hash));
    EXPECT_TRUE(SavePkglistHash("enu", true, "new"));
    EXPECT_EQ(ReadText(path), "hash=\"new\"\n");
}

TEST_F(ServerQueries, LookAPackageUpInTheHistory)
{
    PackageInfo info;
    const auto failure = [&] { return PMSGetPkgFromServer("enu", info) ? kErrNone : getResult(); };
    EXPECT_EQ(failure(), kErrGeneral);

    info.package = "a";
    info.version = "1";
    EXPECT_EQ(failure(), kErrTransfer);
    EXPECT_EQ(store.Requests(Store::kHistoryPath).at(0).params.at("pkg_list"),
              R"([{"id":"a","version":"1"}])");

    store.ServeJson(Store::kHistoryPath, J(R"({"beta_packages": [{"package": "a", "version": "3"}]})"));
    EXPECT_EQ(failure(), kErrNotInstalled);

    store.ServeJson(Store::kHistoryPath,
                    J(R"({"packages": [{"package": "a", "version": "2", "link": "url"}]})"));
    EXPECT_EQ(failure(), kErrNone);
    EXPECT_EQ(info.version, "2");
    EXPECT_EQ(info.link, "url");
}

TEST_F(ServerQueries, TellWhetherOnePackageHasAnUpdateAnywhere)
{
    for (const char* name : {"current", "official", "fed"}) {
        TestPackage(name, "1.0-1").Place();
    }
    store.SetList(J(R"({"packages": [{"package": "current", "version": "1.0-1"},
        {"package": "official", "version": "1.0-2"}, {"package": "absent", "version": "1"}]})"));
    store.AddFeed("/feed", J(R"([{"package": "fed", "version": "2.0"}])"));
    QLIBCINFOSetKeyValue("maillang", "ger");

    for (const auto& [name, expected] :
         {std::pair{"current", false}, {"official", true}, {"fed", true}, {"absent", false}, {"", false}}) {
        EXPECT_EQ(PMSCheckUpgrade(false, name, nullptr), expected) << name;
    }
    EXPECT_EQ(store.Requests(Store::kListPath).at(0).params.at("language"), "ger");
}

} // namespace
} // namespace test
