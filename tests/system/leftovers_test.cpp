#include "quorpkg/auto_upgrade.h"
#include "quorpkg/operation.h"
#include "quorpkg/server.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/store.h"
#include "util/temporary.h"
#include "util/text.h"

#include <gtest/gtest.h>
#include <quor/account.h>
#include <quor/task.h>

#include <atomic>
#include <cstdlib>

namespace test {
namespace {

// The names in a folder that start with `prefix`.
Strings Named(const std::string& folder, const std::string& prefix)
{
    Strings names = Exists(folder) ? List(folder) : Strings{};
    std::erase_if(names, [&](const std::string& name) { return !name.starts_with(prefix); });
    return names;
}

Strings Extractions()
{
    return Named("/volume1/@tmp/pkginstall", "extract.");
}

// An install that waits at a step in another process, until the test names another step.
std::unique_ptr<ChildProcess> InstallUntil(const std::string& step, const std::string& archive)
{
    PauseAt(step);
    auto install = std::make_unique<ChildProcess>([archive] { return CodeOf(TryInstall(archive)); });
    EXPECT_TRUE(WaitUntil(IsPaused));
    return install;
}

TEST(Leftovers, TheNextInstallRemovesTheExtractionOfAKilledOneAndKeepsThatOfALiveOne)
{
    const std::string killed = TracedPackage("demo", "1").Pack();
    const std::string live = TracedPackage("other", "1").Pack();
    InstallUntil("demo 1 preinst", killed)->Kill();
    const Strings left = Extractions();
    ASSERT_EQ(left.size(), 1U);

    const auto running = InstallUntil("other 1 preinst", live);
    Strings kept = Extractions();
    std::erase(kept, left.at(0));
    ASSERT_EQ(kept.size(), 1U);

    TryInstall(TestPackage("third").Pack());
    EXPECT_EQ(Extractions(), kept);
    PauseAt("");
    EXPECT_EQ(running->Wait(), 0);
    EXPECT_EQ(Extractions(), Strings{});
}

// Kills an install of the package while its preinst runs, and waits until its lock is free.
void KillInstallAtPreinst(const std::string& name)
{
    InstallUntil(name + " 1 preinst", TracedPackage(name, "1").Pack())->Kill();
    PauseAt("");
    ASSERT_TRUE(WaitUntil([&] { return !QUORPackageTemp::IsPackageLocked(name); }));
}

TEST(Leftovers, TheRemovalOfAKilledInstallAndTheNextUpgradeCheckRemoveItsExtraction)
{
    ASSERT_NO_FATAL_FAILURE(KillInstallAtPreinst("demo"));
    ASSERT_EQ(Extractions().size(), 1U);
    EXPECT_EQ(CodeOf(TryUninstall("demo")), 0);
    EXPECT_EQ(Extractions(), Strings{});

    ASSERT_NO_FATAL_FAILURE(KillInstallAtPreinst("demo"));
    ASSERT_EQ(Extractions().size(), 1U);
    QUORPackageTool::PMSCheckUpgrade(true, nullptr, nullptr, nullptr, true, false);
    EXPECT_EQ(Extractions(), Strings{});
}

// Whether the user and the group of that name exist.
std::pair<bool, bool> Account(const std::string& name)
{
    return {QUORUserGetUGID(name, nullptr, nullptr) == 0, QUORGroupGetGID(name, nullptr) == 0};
}

constexpr std::pair<bool, bool> kBoth{true, true};
constexpr std::pair<bool, bool> kNone{false, false};

// An upgrade, and an install that finds the account there, made none.
TEST(Leftovers, AnInstallThatIsRefusedOrKilledTakesAwayOnlyTheAccountThatItMade)
{
    const std::string archive = TracedPackage("demo", "1").Pack();
    const std::string upgrade = TracedPackage("other", "2").Pack();
    FailAt("demo 1 preinst");
    EXPECT_EQ(CodeOf(TryInstall(archive)), 276);
    FailAt("");
    EXPECT_EQ(Account("demo"), kNone);

    ASSERT_NO_FATAL_FAILURE(KillInstallAtPreinst("demo"));
    ASSERT_EQ(Account("demo"), kBoth);
    EXPECT_EQ(CodeOf(TryUninstall("demo")), 0);
    EXPECT_EQ(Account("demo"), kNone);
    // Nor does the next install, whose account the killed one made, keep it when it is refused.
    ASSERT_NO_FATAL_FAILURE(KillInstallAtPreinst("demo"));
    FailAt("demo 1 preinst");
    EXPECT_EQ(CodeOf(TryInstall(archive)), 276);
    EXPECT_EQ(Account("demo"), kNone);

    // Someone else's, under the package's name.
    ASSERT_EQ(QUORLocalAccountUserPrepareForPkg("demo", "demo", "/home/demo"), 0);
    EXPECT_EQ(CodeOf(TryInstall(archive)), 276);
    EXPECT_EQ(Account("demo"), kBoth);
    EXPECT_EQ(CodeOf(TryUninstall("demo")), 0);
    EXPECT_EQ(Account("demo"), kBoth);

    FailAt("");
    Install(TracedPackage("other", "1"));
    FailAt("other 2 preinst");
    EXPECT_NE(CodeOf(TryInstall(upgrade)), 0);
    EXPECT_EQ(Account("other"), kBoth);
}

TEST(Leftovers, AStateFileWriterRemovesTheTemporariesOfKilledWritersAndKeepsThoseOfLiveOnes)
{
    const std::string folder = "/var/cache/quorpkg/installed";
    MakeFolder(folder);
    Holder killed([&] {
        std::string path = folder + "/.quorpkg.XXXXXX";
        return mkstemp(path.data()) >= 0;
    });
    killed.Kill();
    const Strings left = Named(folder, ".quorpkg.");
    ASSERT_EQ(left.size(), 1U);
    const Holder writing([&] {
        std::string path = folder + "/.quorpkg.XXXXXX";
        return util::MakeHeldFile(path).Release() >= 0;
    });
    Strings kept = Named(folder, ".quorpkg.");
    std::erase(kept, left.at(0));
    ASSERT_EQ(kept.size(), 1U);

    Install(TestPackage("demo"));
    EXPECT_EQ(Named(folder, ".quorpkg."), kept);
}

// Downloads that the store sends only half of, until the test lets it go on.
class HalfSentDownloads : public testing::Test {
protected:
    ~HalfSentDownloads() override { sendsAll_ = true; }

    std::unique_ptr<ChildProcess> DownloadUntilHalfway(const std::string& name)
    {
        const TestPackage package(name);
        Json::Value entry = store_.Offer(package);
        entry["md5"] = "";
        entry["link"] =
            store_.Serve("/slow/" + name, {.body = ReadText(package.Pack()), .midway = [this] {
                                               return WaitUntil([this] { return sendsAll_.load(); });
                                           }});
        auto download =
            std::make_unique<ChildProcess>([entry, name] { return Download(entry, name) ? 0 : 1; });
        EXPECT_TRUE(
            WaitUntil([&] { return util::Contains(DownloadLeftovers(), "/@download/" + name + "/"); }));
        return download;
    }

    static bool Download(const Json::Value& entry, const std::string& name)
    {
        return QUORPackageServer::BackgroundInstall(
            nullptr, "/volume1", name.c_str(), name.c_str(), nullptr, "enu", entry["size"].asUInt64(),
            entry["link"].asCString(), entry["md5"].asCString(), true, false);
    }

    Store store_;
    std::atomic<bool> sendsAll_ = false;
};

TEST_F(HalfSentDownloads, TheNextDownloadRemovesTheFolderOfAKilledOneAndKeepsThatOfALiveOne)
{
    DownloadUntilHalfway("demo")->Kill();
    ASSERT_TRUE(util::Contains(DownloadLeftovers(), "/volume1/@tmp/@quorpkg/@download/demo/"));
    const auto live = DownloadUntilHalfway("other");

    // No lock is held while bytes arrive, so this one goes on beside the live one, and sweeps what is dead.
    EXPECT_TRUE(Download(store_.Offer(TestPackage("third")), "third"));
    const std::string left = DownloadLeftovers();
    EXPECT_FALSE(util::Contains(left, "demo")) << left;
    EXPECT_TRUE(util::Contains(left, "/@download/other/")) << left;
    sendsAll_ = true;
    EXPECT_EQ(live->Wait(), 0);
    EXPECT_EQ(DownloadLeftovers(), "");
}

// One killed after it made its task and before it wrote the download in leaves a task without data, which
// goes with its folder.
TEST_F(HalfSentDownloads, TheNextDownloadRemovesTheTaskOfOneKilledBeforeItBegan)
{
    const QVX::Task killed("@administrators", "@QUORPKG_DOWNLOAD_demo");
    Shell("mkdir -p /volume1/@tmp/@quorpkg/@download/demo/@work.killed");
    ASSERT_TRUE(Exists("/run/QVXTaskMgr/@administrators/@QUORPKG_DOWNLOAD_demo"));
    EXPECT_TRUE(Download(store_.Offer(TestPackage("third")), "third"));
    EXPECT_FALSE(Exists("/run/QVXTaskMgr/@administrators/@QUORPKG_DOWNLOAD_demo"));
    EXPECT_EQ(DownloadLeftovers(), "");
}

TEST_F(HalfSentDownloads, AnUpgradeCheckRemovesWhatAKilledDownloadLeftAndKeepsALiveOne)
{
    // In this order, or the live download would sweep the killed one itself.
    const auto live = DownloadUntilHalfway("other");
    DownloadUntilHalfway("demo")->Kill();

    EXPECT_TRUE(QUORPackageTool::PMSCheckUpgrade(true, nullptr, nullptr, nullptr, true, false));
    const std::string left = DownloadLeftovers();
    EXPECT_FALSE(util::Contains(left, "demo")) << left;
    EXPECT_FALSE(Exists("/run/QVXTaskMgr/@administrators/@QUORPKG_DOWNLOAD_demo"));
    EXPECT_TRUE(util::Contains(left, "/@download/other/")) << left;
    sendsAll_ = true;
    EXPECT_EQ(live->Wait(), 0);
    EXPECT_EQ(DownloadLeftovers(), "");
}

// The INFO is read in the system's temporary folder, before any volume is chosen.
TEST(Leftovers, AnInstallThatAFullTemporaryFolderStopsSaysSo)
{
    const std::string archive = TestPackage("demo").Pack();
    Shell("mkdir -p /run/quorpkg/tmp && mount -t tmpfs -o size=64k,mode=0755 tmpfs /run/quorpkg/tmp && "
          "cat /dev/zero >/run/quorpkg/tmp/.filler || true");
    const Json::Value outcome = TryInstall(archive);
    EXPECT_EQ(CodeOf(outcome), 279) << outcome;
    EXPECT_EQ(outcome["error"]["description"], "root partition does not have enough space") << outcome;
    EXPECT_EQ(outcome["error"]["space"], "root") << outcome;
}

} // namespace
} // namespace test
