#include "quorpkg/operation.h"
#include "support/processes.h"
#include "support/store.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using QUORPackageOperation::UpdateDesktopBadge;

constexpr char kRecord[] = "/var/cache/quorpkg/badge_count_records/alice";

class Badge : public testing::Test {
protected:
    // Without a privilege file, the status script needs no user of its own.
    static std::string Place(const std::string& name)
    {
        return TestPackage(name).Without("conf/privilege").Place();
    }

    // The count that a refresh shows, or "nothing".
    static std::string Refresh()
    {
        const std::size_t earlier = ToolCalls("quorappnotify").size();
        const auto context = UpdateDesktopBadge(true, "alice");
        EXPECT_FALSE(context->HasError()) << context->GetData();
        const auto calls = ToolCalls("quorappnotify");
        return calls.size() == earlier ? "nothing" : calls.back().at(3);
    }

    void SetUp() override { Shell("useradd alice"); }

    Store store;
};

TEST_F(Badge, IsShownOnlyWhenThereIsNewsForTheUser)
{
    Place("ab");
    Place("other");
    ASSERT_EQ(Refresh(), "0");
    EXPECT_EQ(ToolCalls("quorappnotify").back(),
              (Strings{"-c", "QUOR.QNK.PkgManApp.Instance", "-u", "0", "alice"}));
    EXPECT_EQ(Refresh(), "nothing");

    store.Offer(J(R"({"package": "ab", "version": "2.0"})"));
    store.Offer(J(R"({"package": "other", "version": "2.0"})"));
    EXPECT_EQ(Refresh(), "2");
    EXPECT_EQ(Refresh(), "nothing");

    store.SetList(J(R"({"packages": [{"package": "ab", "version": "2.0"}]})"));
    EXPECT_EQ(Refresh(), "nothing") << "fewer updates are no news";
    EXPECT_EQ(ReadJson(kRecord), J(R"(["252764408"])"));

    store.SetList(J(R"({"packages": [{"package": "ab", "version": "3.0"}]})"));
    EXPECT_EQ(Refresh(), "1");
    for (const char* damaged : {"garbage", "{}", "[[]]"}) {
        WriteFile(kRecord, damaged);
        EXPECT_EQ(Refresh(), "1") << damaged;
    }
    store.SetList(J(R"({"packages": []})"));
    EXPECT_EQ(Refresh(), "0");
}

TEST_F(Badge, CountsUpdatedReplacedAndBrokenPackagesOnceEach)
{
    for (const char* name : {"fine", "in_feed", "replaced"}) {
        Place(name);
    }
    WriteFile(Place("half_installed") + "/installing", "");
    WriteFile(Place("failed") + "/startFailed", "");
    WriteFile(Place("failed_and_old") + "/startFailed", "");
    store.Offer(J(R"({"package": "failed_and_old", "version": "2.0"})"));
    store.Offer(J(R"({"package": "successor", "version": "1.0", "replacepkgs": "absent:replaced",
                      "replaceforcepkgs": "absent:replaced"})"));
    store.Offer(J(R"({"package": "odd", "version": "1.0", "replacepkgs": [], "replaceforcepkgs": "fine"})"));
    store.AddFeed("/feed", J(R"({"packages": [{"package": "in_feed", "version": "2.0"}]})"));
    EXPECT_EQ(Refresh(), "5");
}

TEST_F(Badge, ReportsWhatKeptItFromTheUser)
{
    for (const char* user : {"", "..", "../alice", "-u", "nobody\nelse", "mallory"}) {
        EXPECT_EQ(UpdateDesktopBadge(false, user)->GetErrorCode(), 263) << user;
    }
    EXPECT_TRUE(ToolCalls("quorappnotify").empty());
    EXPECT_FALSE(Exists("/var/cache/quorpkg/badge_count_records"));

    ScriptTool("quorappnotify", "exit 1");
    EXPECT_EQ(UpdateDesktopBadge(false, "alice")->GetErrorCode(), 263);
    EXPECT_EQ(ReadJson(kRecord), J("[]"));

    store.Stop();
    EXPECT_EQ(UpdateDesktopBadge(true, "alice")->GetErrorCode(), 295);
}

} // namespace
} // namespace test
