/*
 * Installs, upgrades and repairs packages from a test store and from local archives, and checks
 * what ends up on the system. A test offers archives, often with list entries that differ from
 * them, then calls the server functions directly or runs the command that the saved schedule
 * registered. The payload's README tells which version is really in place, whatever the calls
 * returned. Many tests also check that no download, notice or queue file is left over.
 */
#include "quorpkg/auto_upgrade.h"
#include "quorpkg/package_info.h"
#include "quorpkg/server.h"
#include "quorpkg/tool.h"
#include "support/processes.h"
#include "support/store.h"
#include "support/units.h"

#include <quor/task.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace test {
namespace {

using namespace QUORPackageServer;
using namespace QUORPackageTool;

// The tests write lines such as old="non" here to make an installed package one that no longer
// fits the system and that a repair has to deal with.
constexpr char kLimits[] = "/etc.defaults/quorpackageslimit.conf";

/// The name and version that a test package's payload was built with.
std::string InstalledPayload(const std::string& name)
{
    return ReadText("/var/packages/" + name + "/target/README");
}

// Turns a store's list entry into the record that the install functions take. A failed conversion
// fails the test but still returns the record, so the caller goes on with what was filled in.
PackageInfo RecordOf(const Json::Value& entry)
{
    PackageInfo info;
    EXPECT_TRUE(PMSMapJsonToPackageInfo(entry, info));
    return info;
}

// Installs an archive as it is constructed and keeps the outcome, so a test can read the result,
// message, code and details from one object.
struct LocalInstall {
    explicit LocalInstall(const std::string& archive, const char* volume = nullptr)
        : installed(InstallQbxImpl(nullptr, archive.c_str(), volume, false, nullptr, nullptr, message, code,
                                   details, false, false))
    {
    }

    std::string message;
    PKG_ERRCODE code = kErrNone;
    Json::Value details;
    // Must stay the last member. Members are initialised in the order of their declaration, and
    // this one's initialiser runs the installation, which fills the three above; if it came first,
    // their own initialisation would wipe the results.
    bool installed;
};

TEST(PackageStore, InstallsAPackageThatTheDailyCheckThenUpgradesWithItsNewDependency)
{
    Store store(Store::Scheme::kHttps);
    store.Trust();
    // The script writes the answer given for "colour" to the package's var folder, which makes it
    // visible whether answers reach the scripts.
    store.Offer(
        TestPackage("app", "1.0-1").Script("postinst", R"(echo "$colour" >"$QUORPKG_PKGVAR/colour")"));
    Json::Value entry;
    ASSERT_TRUE(GetPackageInfoFromServer("app", entry, true, "enu"));
    ASSERT_TRUE(DownloadInstatll(nullptr, "enu", nullptr, R"({"colour": "blue"})", RecordOf(entry)));
    EXPECT_EQ(InstalledPayload("app"), "app 1.0-1");
    EXPECT_TRUE(IsPackageActive("app"));
    EXPECT_EQ(DownloadLeftovers(), "");

    // The new version needs a package that is not installed yet, so the daily check has to bring
    // in both.
    store.Offer(TestPackage("app", "2.0-1").Info("install_dep_packages", "lib>=1.0"));
    store.Offer(TestPackage("lib", "1.0-1"));
    Json::Value chosen = J(R"(["app"])");
    // With the second argument of Save false, only the packages in the list are upgraded
    // automatically.
    ASSERT_TRUE(PMSSavaSchedule(1, 0, -1) && Save(true, false, chosen));
    // Runs the very command that the schedule registered, so the check happens in a process of its
    // own, as it does daily.
    Shell(ReadJson("/var/lib/qvx/crond.json")["system"]["autopkgupgrade"]["cmd"].asString());

    EXPECT_EQ(InstalledPayload("app"), "app 2.0-1");
    EXPECT_EQ(InstalledPayload("lib"), "lib 1.0-1");
    EXPECT_TRUE(IsPackageActive("app"));
    EXPECT_TRUE(IsPackageActive("lib"));
    // Version 2.0-1 has no such script, so the file can only come from the first install: the var
    // folder survives an upgrade.
    EXPECT_EQ(ReadText("/var/packages/app/var/colour"), "blue\n");
    EXPECT_EQ(DesktopNotices(), Strings{});
    EXPECT_EQ(DownloadLeftovers(), "");
    EXPECT_FALSE(Exists("/run/quorpkg/queue"));
}

// Download and install are separate calls here, joined by the folder: the first leaves the archive
// in it and the second takes it from there.
TEST(PackageStore, AnUpgradeCanBeDownloadedNowAndInstalledLater)
{
    ASSERT_TRUE(LocalInstall(TestPackage("app", "1.0-1").Pack()).installed);
    Store store;
    const PackageInfo offer = RecordOf(store.Offer(TestPackage("app", "2.0-1")));
    std::string folder;
    ASSERT_TRUE(QUORPackageTool::PMSCreateDownloadTmpDir("/volume1", "app", offer.size, folder));

    QVX::Task task("@administrators", "@QUORPKG_DOWNLOAD_app");
    std::string path;
    ASSERT_TRUE(InitDownload(&task, "app", offer.size, offer.link.c_str(), folder.c_str(), false, getpid()));
    ASSERT_TRUE(DownloadPackage(&task, nullptr, "app", offer.link.c_str(), nullptr, false, folder.c_str(),
                                "enu", path));
    // An older version is installed, so the task reports an upgrade. The package counts as being
    // installed between the two calls as well.
    EXPECT_EQ(task.getProperty("data")["status"], "upgrading");
    EXPECT_TRUE(IsInstalling("app", false));

    EXPECT_TRUE(Install(&task, nullptr, nullptr, "app", folder.c_str(), false, nullptr, "enu"));
    EXPECT_EQ(InstalledPayload("app"), "app 2.0-1");
    // The install removes the download folder that was created for it.
    EXPECT_FALSE(Exists(folder));
}

TEST(PackageStore, InstallsOnlyThePackageAndVersionThatItsEntryNames)
{
    for (const char* name : {"alpha", "delta"}) {
        ASSERT_TRUE(LocalInstall(TestPackage(name, "1.0-1").Pack()).installed);
    }
    Store store(Store::Scheme::kHttps);
    store.Trust();
    Json::Value chosen = J(R"(["alpha"])");
    ASSERT_TRUE(PMSSavaSchedule(1, 0, -1) && Save(true, false, chosen));
    const std::string check =
        ReadJson("/var/lib/qvx/crond.json")["system"]["autopkgupgrade"]["cmd"].asString();
    // The maker's genuine archive of a package that was never listed, and would replace delta.
    const TestPackage gamma = TestPackage("gamma", "5.0-1").Info("install_replace_packages", "delta");
    // Each pair is a version listed for alpha and the archive really served. The first serves
    // another package, the second serves alpha in a version that the entry does not name.
    const std::pair<const char*, TestPackage> offers[] = {{"2.0-1", gamma},
                                                          {"2.0-2", TestPackage("alpha", "3.0-1")}};
    for (const auto& [listed, served] : offers) {
        SCOPED_TRACE(listed);
        // Empties the list, so that each round sees only its own entry.
        store.SetList(J(R"({"packages": [], "beta_packages": []})"));
        store.Offer(served, J(R"({"package": "alpha", "version": ")" + std::string(listed) + R"("})"));
        Shell(check);
        EXPECT_EQ(InstalledPayload("alpha"), "alpha 1.0-1");
        EXPECT_EQ(InstalledPayload("delta"), "delta 1.0-1");
        EXPECT_FALSE(Exists("/var/packages/gamma"));
        EXPECT_EQ(DownloadLeftovers(), "");
    }

    // A download that another archive took the place of.
    std::string folder;
    ASSERT_TRUE(QUORPackageTool::PMSCreateDownloadTmpDir("/volume1", "alpha", 0, folder));
    // Puts gamma's archive under the name of alpha's download, as if it had been swapped between
    // the download and the install.
    Shell("cp " + gamma.Pack() + " " + folder + "/@QUORPKG_DOWNLOAD_alpha");
    EXPECT_FALSE(Install(nullptr, nullptr, nullptr, "alpha", folder.c_str(), false, nullptr, "enu"));
    // The folder is removed although the install was refused.
    EXPECT_FALSE(Exists(folder));
    EXPECT_EQ(InstalledPayload("delta"), "delta 1.0-1");
    EXPECT_FALSE(Exists("/var/packages/gamma"));

    store.SetList(J(R"({"packages": [], "beta_packages": []})"));
    // An entry and archive that agree are installed by the same command, so the refusals above
    // were not due to a setup that cannot upgrade at all.
    store.Offer(TestPackage("alpha", "2.0-3"));
    Shell(check);
    EXPECT_EQ(InstalledPayload("alpha"), "alpha 2.0-3");
}

// Both packages have the display name "Same", and one has a wrong checksum. If results were
// matched by display name, the success of good would hide the failure of bad.
TEST(PackageStore, AnnouncesAFailedUpgradeThoughItsNamesakeSucceeded)
{
    Store store;
    for (const char* name : {"bad", "good"}) {
        ASSERT_TRUE(LocalInstall(TestPackage(name, "1.0-1").Pack()).installed);
    }
    store.Offer(TestPackage("bad", "2.0-1"), J(R"({"dname": "Same", "md5": "wrong"})"));
    store.Offer(TestPackage("good", "2.0-1"), J(R"({"dname": "Same"})"));

    // Receives the updates that are still open after the run.
    std::vector<PackageInfo> left;
    ASSERT_TRUE(PMSCheckUpgrade(true, nullptr, nullptr, &left, true, false));

    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0].package, "bad");
    EXPECT_EQ(InstalledPayload("bad"), "bad 1.0-1");
    EXPECT_EQ(InstalledPayload("good"), "good 2.0-1");
    // The package was not running before its upgrade, and the upgrade does not start it.
    EXPECT_FALSE(IsPackageActive("good"));
}

TEST(PackageStore, RepairPutsAForcedReplacementOnTheVolumeOfWhatItReplaces)
{
    Store store;
    // A second volume in memory, so that the place of the old package differs from the default
    // one.
    Shell("mkdir /volume2 && mount -t tmpfs -o size=1g,mode=755 tmpfs /volume2");
    ASSERT_TRUE(LocalInstall(TestPackage("old").Pack(), "/volume2").installed);
    WriteFile(kLimits, "old=\"non\"\n");
    // Both the archive and the store's entry declare the forced replacement.
    store.Offer(TestPackage("new")
                    .Info("install_replace_packages", "old")
                    .Info("install_replace_force_packages", "old"),
                J(R"({"dname": "New", "replacepkgs": "old", "replaceforcepkgs": "old"})"));

    ASSERT_TRUE(PMSCheckUpgrade(true, nullptr, nullptr, nullptr, true, true));

    // No volume is passed to the repair, so /volume2 can only have been taken over from the
    // replaced package.
    EXPECT_EQ(TargetOf("/var/packages/new/target"), "/volume2/@appstore/new");
    EXPECT_EQ(DesktopNotices(),
              Strings{R"(PkgMgr_RepairIncompatibleAfterOSUpgrade {"%REPAIRED_PKGS%":"New"})"});
}

TEST(PackageStore, RepairLeavesWhatAReplacementNeedsWhenItLeavesTheReplacement)
{
    Store store;
    ASSERT_TRUE(LocalInstall(TestPackage("old").Pack()).installed);
    WriteFile(kLimits, "old=\"non\"\n");
    // The replacement cannot go silently, and so neither can what it brings.
    store.Offer(TestPackage("new")
                    .Info("install_replace_packages", "old")
                    .Info("install_replace_force_packages", "old")
                    .Info("install_dep_packages", "dep"),
                J(R"({"replacepkgs": "old", "replaceforcepkgs": "old", "silent_install": false})"));
    // The dependency could be installed silently on its own. It must stay out all the same, since
    // nothing would need it without the replacement.
    store.Offer(TestPackage("dep"));

    // Succeeds although nothing was repaired: leaving out a package that cannot go silently is no
    // error.
    ASSERT_TRUE(PMSCheckUpgrade(true, nullptr, nullptr, nullptr, true, true));

    EXPECT_FALSE(Exists("/var/packages/new"));
    EXPECT_FALSE(Exists("/var/packages/dep"));
    EXPECT_TRUE(Exists("/var/packages/old"));
}

TEST(PackageStore, DownloadsOnlyWhenStartingIsNotEnough)
{
    Store store;
    // Offers version 2.0-1 and asks for the package to be started or else downloaded. The
    // installed copies are 1.0-1, so the payload shows later which way was taken.
    const auto provide = [&](const std::string& name) {
        return StartOrDownloadInstall(nullptr, "enu", nullptr, nullptr,
                                      RecordOf(store.Offer(TestPackage(name, "2.0-1"))));
    };
    ASSERT_TRUE(LocalInstall(TestPackage("stopped").Pack()).installed);
    ASSERT_TRUE(LocalInstall(TestPackage("failing").Script("start-stop-status", "exit 1").Pack()).installed);
    TestPackage("unfit").Place();
    WriteFile(kLimits, "unfit=\"1.0-2\"\n");

    EXPECT_TRUE(provide("stopped"));
    EXPECT_TRUE(IsPackageActive("stopped"));
    // The package already runs by now; asking again succeeds and changes nothing.
    EXPECT_TRUE(provide("stopped"));
    EXPECT_TRUE(provide("unfit"));
    EXPECT_FALSE(provide("failing"));
    // Read before the next call, which would set a result of its own. A package that fails to
    // start is reported as such and is not replaced by a download.
    EXPECT_EQ(getResult(), kErrStartFailed);
    EXPECT_TRUE(provide("missing"));

    for (const std::string name : {"stopped", "unfit", "failing"}) {
        // All three are still at 1.0-1, so none was downloaded; only the missing package comes
        // from the store.
        EXPECT_EQ(InstalledPayload(name), name + " 1.0-1");
    }
    EXPECT_EQ(InstalledPayload("missing"), "missing 2.0-1");
}

TEST(LocalArchive, IsConsumedByItsInstallAndKeptWithTheDetailsOfAFailure)
{
    // An empty path and a path to no file are told apart by their codes.
    EXPECT_EQ(LocalInstall("").code, kErrGeneral);
    EXPECT_EQ(LocalInstall("/tmp/missing.qbx").code, kErrFileNotFound);

    const std::string archive = TestPackage("app", "2.0-1")
                                    .Script("postinst", R"(printf hello >"$QUORPKG_TEMP_LOGFILE")")
                                    .Pack(Signer::kNobody);
    const LocalInstall first(archive);
    EXPECT_TRUE(first.installed);
    // What the script writes to its temporary log file comes back as the message of the install.
    EXPECT_EQ(first.message, "hello");
    EXPECT_EQ(first.details, J(R"({"workerMessage": "", "installReboot": false, "packageName": "app"})"));
    // A successful install removes the archive, whereas the refused downgrade below keeps its own.
    EXPECT_FALSE(Exists(archive));

    const std::string older = TestPackage("app", "1.0-1").Pack();
    const LocalInstall downgrade(older);
    EXPECT_EQ(downgrade.code, kErrDowngrade);
    // The details of a refused downgrade name both versions, so a caller can show them.
    EXPECT_EQ(downgrade.details["curVersion"], "2.0-1");
    EXPECT_EQ(downgrade.details["insVersion"], "1.0-1");
    EXPECT_TRUE(Exists(older));

    const LocalInstall breaker(TestPackage("breaker").Info("install_break_packages", "app").Pack());
    EXPECT_EQ(breaker.code, kErrAffectsOthers);
    // JsonCpp returns member names in sorted order, so this list must be sorted too. The key
    // brokenPkgs is what this failure adds to the three of a successful install.
    EXPECT_EQ(breaker.details.getMemberNames(),
              (Strings{"brokenPkgs", "installReboot", "packageName", "workerMessage"}));
    EXPECT_EQ(DesktopNotices(), Strings{});
}

} // namespace
} // namespace test
