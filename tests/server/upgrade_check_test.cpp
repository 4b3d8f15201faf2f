/*
 * Drives PMSCheckUpgrade against a local store and reads its decisions from what it leaves behind:
 * notices, mail, the progress file, the remembered versions and the requests the store saw. A test
 * first places installed packages and offers newer ones, then calls Check, which keeps the names
 * found in `listed`. As offered archives are not served, a request for one is the sign that an
 * upgrade was tried.
 */
#include "quorpkg/auto_upgrade.h"
#include "quorpkg/package_info.h"
#include "support/processes.h"
#include "support/store.h"

#include <quor/api_socket.h>
#include <quor/feasibility_check.h>
#include <quor/key_value.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

// What the check decides and announces. Its installs, which need a booted system, all fail here.
namespace test {
namespace {

using namespace QUORPackageTool;

// A JSON object from package name to the version last announced.
constexpr char kMemory[] = "/usr/quor/etc/packages/<updatable_pkgs_version>";
// A JSON array with the names of the packages chosen for automatic upgrades.
constexpr char kChosen[] = "/usr/quor/etc/packages/<auto_update_pkgs>";
// Lines of the form name="version". An installed package below its version counts as one that must
// be updated.
constexpr char kLimits[] = "/etc.defaults/quorpackageslimit.conf";
constexpr char kMail[] = "/var/lib/qvx/mail.json";
constexpr char kProgress[] = "/run/.package_upgrade_progress";

class UpgradeCheck : public testing::Test {
protected:
    /// Offers version 2.0-2, whose archive is missing from the store.
    void Offer(const std::string& name, const std::string& members = "{}")
    {
        // The fixed fields are set after the given members, so members cannot replace the name,
        // version or link.
        Json::Value entry = J(members);
        entry["package"] = name;
        entry["version"] = "2.0-2";
        entry["link"] = store.Url(Store::ArchivePath(name));
        store.Offer(entry);
    }

    // Installs 1.0-1 before offering 2.0-2, so the offer counts as an update; Offer alone
    // describes a package that is not installed.
    void OfferUpdate(const std::string& name, const std::string& members = "{}")
    {
        TestPackage(name, "1.0-1").Place();
        Offer(name, members);
    }

    bool Check(bool act = true, bool all = false, bool repair = false)
    {
        std::vector<PackageInfo> infos;
        const bool checked = PMSCheckUpgrade(act, nullptr, nullptr, &infos, all, repair);
        // Tests call Check repeatedly, so the names of the previous run must go first.
        listed.clear();
        for (const PackageInfo& info : infos) {
            listed.push_back(info.package);
        }
        return checked;
    }

    // The store records a request even when it has nothing to serve at that path.
    bool WasTried(const std::string& name) const { return !store.Requests(Store::ArchivePath(name)).empty(); }

    Store store;
    Strings listed;
};

TEST_F(UpgradeCheck, AnnouncesEachVersionOnce)
{
    // Under this schedule updates are announced but not installed, although app could go silently.
    PMSSavaSchedule(1, 1, 0);
    ASSERT_TRUE(Check());
    EXPECT_FALSE(Exists(kMemory));

    OfferUpdate("app", R"({"dname": "App", "silent_upgrade": true})");
    ASSERT_TRUE(Check());
    // The second run finds app remembered at 2.0-2 and stays silent, so only one notice for it
    // appears below.
    ASSERT_TRUE(Check());
    EXPECT_EQ(listed, Strings{"app"});
    EXPECT_FALSE(WasTried("app"));
    const Strings call = ToolCalls("quorqvxnotify").at(0);
    // The last argument is JSON and is parsed separately, so this comparison covers only the fixed
    // ones.
    EXPECT_EQ(Strings(call.begin(), call.end() - 1),
              (Strings{"-c", "QUOR.QNK.PkgManApp.Instance", "-e", "false", "@administrators",
                       "PkgMgr_UpgradePkg"}));
    EXPECT_EQ(J(call.back())["%POST_APP_LINK%"], "</a>");

    TestPackage("fed", "1.0-1").Place();
    store.AddFeed("/feed", J(R"([{"package": "fed", "version": "3.0-3"}])"));
    WriteFile(kLimits, "fed=\"3.0-3\"\n");
    ASSERT_TRUE(Check());

    // The third run speaks up because fed is new, and then counts every open update: app and fed
    // make "2".
    EXPECT_EQ(DesktopNotices(), (Strings{R"(PkgMgr_UpgradePkg {"%PKG_NAME%":"App"})",
                                         R"(PkgMgr_UpgradePkgPlural {"%PKG_NUM%":"2"})"}));
    EXPECT_EQ(ReadJson(kMail), J(R"([
        {"key": "PKGHasUpgrade", "placeholders": {"%PKG_HAS_UPDATE%": "App", "%PKG_REQUIRE_UPDATE%": ""}},
        {"key": "PKGUpgrade", "placeholders": {"%PKG_HAS_UPDATE%": "App", "%PKG_REQUIRE_UPDATE%": "fed"}}])"));
    EXPECT_EQ(ReadJson(kMemory), J(R"({"app": "2.0-2", "fed": "3.0-3"})"));
}

TEST_F(UpgradeCheck, OnlySearchesWhenItMayNotAct)
{
    PMSSavaSchedule(1, 1, 1);
    // Neither file is valid JSON. The acting run fails, while the searching runs succeed and leave
    // a readable memory behind.
    WriteFile(kChosen, "[");
    WriteFile(kMemory, "[");
    OfferUpdate("app", R"({"silent_upgrade": true})");

    EXPECT_FALSE(Check(true));
    EXPECT_TRUE(Check(false));
    // Asking for all packages does not lift the ban on acting.
    EXPECT_TRUE(Check(false, true));

    EXPECT_EQ(listed, Strings{"app"});
    EXPECT_EQ(ReadJson(kMemory), J(R"({"app": "2.0-2"})"));
    EXPECT_FALSE(WasTried("app"));
    EXPECT_EQ(DesktopNotices(), Strings{});
    EXPECT_FALSE(Exists(kMail));
}

TEST_F(UpgradeCheck, TriesOnlyWhatIsChosenAndCanGoSilently)
{
    // The installed 1.0-1 equals auto_upgrade_from, which is still old enough to qualify; compare
    // too-old, which would need 1.5.
    OfferUpdate("chosen", R"({"silent_upgrade": true, "auto_upgrade_from": "1.0-1", "deppkgs": "needed"})");
    Offer("needed", R"({"silent_install": true})");
    OfferUpdate("unchosen", R"({"silent_upgrade": true})");
    OfferUpdate("loud", R"({"dname": "Loud"})");
    OfferUpdate("too-old", R"({"auto_upgrade_from": "1.5"})");
    // Members of the wrong type cost this entry its place: it is missing from the list below, but
    // the other entries survive.
    OfferUpdate("malformed", R"({"silent_upgrade": {}, "size": "large"})");
    OfferUpdate("unchosen-loud", R"({"dname": "Unchosen loud"})");
    Json::Value chosen = J(R"(["too-old", "loud", {}, "chosen"])");
    QUORPackageServer::Save(true, false, chosen);

    ASSERT_TRUE(Check());

    // What chosen brings afresh waits for its archive, which would have to say that it needs it.
    EXPECT_EQ(DesktopNotices(), (Strings{R"(PkgMgr_AutoUpdateNonSupport {"%PKG_NAME%":"Loud"})",
                                         R"(PkgMgr_DownloadPkgFail {"%PKG_NAME%":"chosen"})"}));
    EXPECT_FALSE(WasTried("needed"));
    // loud leaves the choice once its refusal has been told, and the {} that is no name is
    // dropped. chosen stays although its download failed.
    EXPECT_EQ(ReadJson(kChosen), J(R"(["chosen", "too-old"])"));
    std::ranges::sort(listed);
    EXPECT_EQ(listed, (Strings{"chosen", "loud", "too-old", "unchosen", "unchosen-loud"}));

    // The refusal was told; the next run does not tell it again.
    ASSERT_TRUE(Check());
    EXPECT_EQ(std::ranges::count_if(DesktopNotices(),
                                    [](const std::string& notice) {
                                        return notice.starts_with("PkgMgr_AutoUpdateNonSupport");
                                    }),
              1);
}

TEST_F(UpgradeCheck, QueuesAllFirstAndDequeuesEachAfterItsTurn)
{
    std::vector<Json::ArrayIndex> queued;
    for (const char* name : {"a", "b"}) {
        OfferUpdate(name, R"({"silent_upgrade": true})");
        // The handler runs while the upgrade waits for its archive, so it sees the queue as it
        // stands at that moment.
        store.On(Store::ArchivePath(name), [&](const HttpRequest&) {
            const Json::Value queue = ReadJson("/run/quorpkg/queue")["queue"];
            EXPECT_EQ(queue[0]["action"], "upgrade");
            queued.push_back(queue.size());
            return HttpReply{.status = 500};
        });
    }

    ASSERT_TRUE(Check(true, true));
    // The handlers refer to the local `queued`, while the store outlives this function, so the
    // store is stopped before the result is read.
    store.Stop();

    // a's fetch sees both entries. Its failure still removes it, so b's fetch sees one.
    EXPECT_EQ(queued, (std::vector<Json::ArrayIndex>{2, 1}));
    EXPECT_FALSE(Exists("/run/quorpkg/queue"));
    EXPECT_FALSE(Exists(kProgress));
}

TEST_F(UpgradeCheck, AnnouncesWhatTheSystemObjectsToInsteadOfFetchingIt)
{
    OfferUpdate("busy", R"({"silent_upgrade": true})");
    WriteFile(kFeasibilityObjectionsPath, "0x0e 2 busy A backup is running\n");

    ASSERT_TRUE(Check(true, true));

    // An objection holds back the fetch, but the package remains listed as an update.
    EXPECT_FALSE(WasTried("busy"));
    EXPECT_EQ(listed, Strings{"busy"});
    EXPECT_FALSE(Exists("/run/quorpkg/queue"));
}

TEST_F(UpgradeCheck, ReadsTheListsInTheMailLanguageAndBetasOnlyWhenAsked)
{
    OfferUpdate("app", R"({"beta": true})");
    QLIBCINFOSetKeyValue("maillang", "ger");

    std::vector<PackageInfo> found;
    // The empty language makes the check fall back to maillang, here "ger".
    ASSERT_TRUE(PMSCheckUpgrade(false, nullptr, "", &found));
    EXPECT_EQ(store.Requests(Store::kListPath).at(0).params.at("language"), "ger");
    EXPECT_EQ(NamesOf(found), Strings{});

    // The last argument asks for betas.
    ASSERT_TRUE(PMSCheckUpgrade(false, nullptr, "", &found, false, false, true));
    EXPECT_EQ(NamesOf(found), Strings{"app"});
}

TEST_F(UpgradeCheck, RepairsOnlyWhatCannotRunAndNamesWhatStaysStopped)
{
    // unfit and loud are installed at 1.0-1, below these limits. fit has no limit, so a repair
    // leaves it alone even though all packages are asked for. abandoned has a limit, but the store
    // offers nothing for it.
    WriteFile(kLimits, "unfit=\"2.0-2\"\nloud=\"2.0-2\"\nabandoned=\"2.0-2\"\n");
    OfferUpdate("fit", R"({"silent_upgrade": true})");
    OfferUpdate("unfit", R"({"silent_upgrade": true, "dname": "Unfit"})");
    OfferUpdate("loud");
    TestPackage("abandoned").Place();
    // Starts with a narrow mode to show that the check widens it to 0644, so other users can read
    // the progress.
    WriteFile(kProgress, "", 0600);

    ASSERT_TRUE(Check(true, true, true));

    // unfit is named twice: its download failed, and it therefore still cannot start.
    EXPECT_EQ(DesktopNotices(), (Strings{R"(PkgMgr_AutoUpdateNonSupport {"%PKG_NAME%":"loud"})",
                                         R"(PkgMgr_DownloadPkgFail {"%PKG_NAME%":"unfit"})",
                                         R"(PkgMgr_FailStartQvxVersion {"%PKG_NAME%":"unfit"})"}));
    // loud is refused before the count is made, so unfit is the only one of the total.
    Json::Value progress =
        J(R"({"status": "finished", "total_count": 1, "current_count": 1, "current_package_name": "Unfit"})");
    EXPECT_EQ(ReadJson(kProgress), progress);
    EXPECT_EQ(ModeOf(kProgress), 0644U);
    const Json::Value pushed = J(ReadLines(QUOR::APISocket::kLogPath).at(0));
    // The first pushed event differs from the final file only in its status.
    progress["status"] = "installing";
    EXPECT_EQ(pushed["event"], "package_autoupgrade_progress");
    EXPECT_EQ(pushed["data"], progress);
}

TEST_F(UpgradeCheck, FailsWithoutTheStoreOrTheChoiceAndStillEndsARepair)
{
    const Json::Value finished =
        J(R"({"status": "finished", "total_count": 0, "current_count": 0, "current_package_name": ""})");
    PMSSavaSchedule(0, 0, 1);
    WriteFile(kChosen, "[");
    EXPECT_FALSE(Check(true, false, true));
    // A repair that fails early must still write "finished", or whoever follows the file would
    // wait on.
    EXPECT_EQ(ReadJson(kProgress), finished);

    // Without this, the file of the first run would satisfy the last check.
    ASSERT_EQ(unlink(kProgress), 0);
    store.Stop();
    EXPECT_FALSE(Check(true, true, true));
    EXPECT_EQ(ReadJson(kProgress), finished);
}

TEST_F(UpgradeCheck, QueueHoldsOnlyEntriesOfTheStore)
{
    OfferUpdate("app", R"({"deppkgs": "lib"})");
    Offer("lib");
    store.AddFeed("/feed", J(R"([{"package": "fed", "version": "1"}])"));

    Json::Value queue;
    ASSERT_TRUE(GetInstallationQueue(J(R"([{"package": "app"}])"), queue));
    // app depends on lib, so lib is queued ahead of it although only app was asked for.
    EXPECT_EQ(queue[0]["package"], "lib");
    EXPECT_EQ(queue[0]["install_volume"], "/volume1");
    EXPECT_EQ(queue[1]["link"], store.Url(Store::ArchivePath("app")));

    // fed is known from a feed but not from the store itself, so the whole request fails.
    EXPECT_FALSE(GetInstallationQueue(J(R"([{"package": "fed"}])"), queue));
}

} // namespace
} // namespace test
