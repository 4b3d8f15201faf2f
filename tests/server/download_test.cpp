/*
 * Drives package downloads and background installs against web servers that the tests run
 * themselves. InitDownload registers a task and DownloadPackage then transfers the archive, checks
 * it and finishes that task; BackgroundInstall goes through the whole chain in one call. The
 * outcome is read from the task's file, the download folder, the recorded tool calls and the
 * result code that getResult keeps between calls. Tests of IsInstalling decide whether a task
 * found on disk still counts.
 */
#include "quorpkg/intents.h"
#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "quorpkg/operation.h"
#include "quorpkg/package_info.h"
#include "quorpkg/server.h"
#include "support/processes.h"
#include "support/store.h"
#include "util/text.h"

#include <quor/task.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <optional>
#include <unistd.h>

namespace test {
namespace {

using namespace QUORPackageServer;
using namespace QUORPackageTool;

constexpr char kTaskId[] = "@QUORPKG_DOWNLOAD_demo";
constexpr char kTaskFile[] = "/run/QVXTaskMgr/@administrators/@QUORPKG_DOWNLOAD_demo";
// Root removes only a folder that lies where downloads are made.
constexpr char kFolder[] = "/volume1/@quorpkg/@download/demo";
// The archive takes the task's id as its file name.
constexpr char kArchive[] = "/volume1/@quorpkg/@download/demo/@QUORPKG_DOWNLOAD_demo";

// Reads the file anew on each call, past the task library, so a test sees what another process
// would see, also in the middle of a transfer.
Json::Value TaskProperty(const char* name)
{
    return ReadJson(kTaskFile)["property"][name];
}

/// A download that stands alone, as App Depot starts it.
class Download : public testing::Test {
protected:
    /// `meanwhile` runs between the download's start and its transfer.
    bool Run(const char* user = nullptr, const std::function<void()>& meanwhile = {})
    {
        MakeFolder(kFolder);
        QVX::Task task("@administrators", kTaskId);
        const std::string link = entry["link"].asString();
        // The task must exist before the transfer, which reports its progress and its end there.
        // The flag says that no install follows at once, and the process id tells others who is at
        // work.
        EXPECT_TRUE(
            InitDownload(&task, "demo", entry["size"].asUInt64(), link.c_str(), kFolder, false, getpid()));
        if (meanwhile) {
            meanwhile();
        }
        return DownloadPackage(&task, user, "demo", link.c_str(), entry["md5"].asCString(), false, kFolder,
                               "enu", path);
    }

    Store store;
    // Built from the store, which therefore has to be declared before it. Tests change single
    // members of the entry to bring about a failure.
    Json::Value entry = store.Offer(TestPackage("demo", "2.0-1"));
    std::string path;
};

TEST_F(Download, FinishesItsTaskWithWhatTheArchiveSays)
{
    WriteFile("/etc/precious", "keep");
    // A link waits where the archive will go. The download must replace it: writing through it
    // would overwrite the file in /etc.
    MakeLink("/etc/precious", kArchive);

    ASSERT_TRUE(Run());

    EXPECT_EQ(path, kArchive);
    EXPECT_EQ(ReadText(kArchive).size(), entry["size"].asUInt());
    EXPECT_EQ(ReadText("/etc/precious"), "keep");
    Json::Value expected = J(R"({"id": "demo", "name": "demo", "version": "2.0-1", "status": "installing",
        "tmp_folder": "/volume1/@quorpkg/@download/demo", "taskid": "@QUORPKG_DOWNLOAD_demo",
        "success": true, "installing": true, "blqinst": false, "beta": false})");
    // The task keeps the size as text, while the entry may hold a number.
    expected["size"] = entry["size"].asString();
    expected["remote_link"] = entry["link"];
    expected["pid"] = getpid();
    // With its start, which tells it from a process that later gets its number.
    expected["pid_start"] = Shell("awk '{print $22}' /proc/" + std::to_string(getpid()) + "/stat");
    EXPECT_EQ(TaskProperty("data"), expected);
    EXPECT_EQ(TaskProperty("progress"), 1);
    EXPECT_EQ(ReadJson(kTaskFile)["private"]["finished"], true);
    // Nothing is installed, hence the mode "install" and an empty version. The other members
    // describe the device, which the configured store may know.
    const std::map<std::string, std::string> query{{"unique", "quorvane_evansport_qv214"},
                                                   {"major", "7"},
                                                   {"minor", "0"},
                                                   {"micro", "1"},
                                                   {"nano", "0"},
                                                   {"build", "42000"},
                                                   {"mode", "install"},
                                                   {"pkg_version", ""}};
    EXPECT_EQ(store.Requests(Store::ArchivePath("demo")).at(0).params, query);
}

// The registry of tasks is root's: what a local user makes first, where it can, holds up no download.
TEST_F(Download, GoesOnWhateverALocalUserMadeFirst)
{
    // Runs what follows without root's rights, and without its groups.
    const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    Shell(asNobody + "mkdir -p /tmp/QVXTaskMgr/@administrators");
    EXPECT_NE(TryShell(asNobody + "mkdir /run/QVXTaskMgr").status, 0);
    EXPECT_TRUE(Run());
}

// A link may lead to any host and carry a token: only the configured store learns who the device is, and no
// log line shows the token, also where the archive is not the one asked for.
TEST_F(Download, DescribesTheDeviceOnlyToTheStoreAndLogsNoToken)
{
    const std::string archive = TestPackage("demo", "2.0-1").Pack();
    const std::string other = TestPackage("other", "2.0-1").Pack();
    // Not the store that the system is configured with, although its link serves the same kind of
    // archive.
    WebServer elsewhere;
    SystemLog log;
    for (const std::string& served : {archive, other}) {
        SCOPED_TRACE(served);
        entry["link"] = elsewhere.Serve("/demo.qbx", {.file = served}) + "?token=linksecret";
        // Size and sum are made to fit what is served, the sum by leaving it empty. In the second
        // round only the package's name inside the archive is wrong.
        entry["size"] = Json::UInt64{std::stoull(Shell("stat -c %s " + served))};
        entry["md5"] = "";
        EXPECT_EQ(Run(), served == archive);
    }
    const auto asked = elsewhere.Requests("/demo.qbx");
    ASSERT_EQ(asked.size(), 2U);
    // The link's own token, plus the mode and version that describe the package. None of the
    // device's members, such as "unique" or "build", may appear.
    EXPECT_EQ(asked.at(0).params, (std::map<std::string, std::string>{
                                      {"token", "linksecret"}, {"mode", "install"}, {"pkg_version", ""}}));
    // The log keeps the address up to the question mark and puts dots for the query, so the line
    // stays useful without the token.
    EXPECT_TRUE(log.Contains("Failed to download " + elsewhere.Url("/demo.qbx") + "?..., it holds other"))
        << log.Text();
    EXPECT_FALSE(log.Contains("linksecret")) << log.Text();
}

TEST_F(Download, OfAnInstalledPackageNamesItsVersionAndRepairsABrokenOne)
{
    // Without its target the package is broken, but its info still gives version 1.0-1. So the
    // store is asked for an upgrade, while the task speaks of a repair.
    util::RemoveTree(TestPackage("demo", "1.0-1").Place() + "/target");
    ASSERT_TRUE(Run());
    const auto query = store.Requests(Store::ArchivePath("demo")).at(0).params;
    EXPECT_EQ(query.at("mode"), "upgrade");
    EXPECT_EQ(query.at("pkg_version"), "1.0-1");
    EXPECT_EQ(TaskProperty("data")["status"], "repairing");
}

TEST_F(Download, ThatIsNoArchiveIsReportedAsBrokenEvenWithoutASum)
{
    entry["link"] = store.Serve("/page", {.body = "<html>"});
    // With no sum to compare, the page has to be recognised by its content.
    entry["md5"] = "";

    EXPECT_FALSE(Run("alice"));

    EXPECT_EQ(TaskProperty("data")["success"], false);
    EXPECT_EQ(TaskProperty("data")["key"], "pkgmgr_pkg_broken");
    // A progress of -1 stands for failure, and the task counts as finished all the same. It
    // outlives the folder, so that a client can still read the reason.
    EXPECT_EQ(TaskProperty("progress"), -1);
    EXPECT_EQ(ReadJson(kTaskFile)["private"]["finished"], true);
    EXPECT_FALSE(Exists(kFolder));
    // The user handed to the download is the one who is told about its failure.
    EXPECT_EQ(ToolCalls("quorqvxnotify").at(0),
              (Strings{"-c", "QUOR.QNK.PkgManApp.Instance", "alice", "PkgMgr_DownloadPkgFail",
                       R"({"%PKG_NAME%":"demo"})"}));
}

TEST_F(Download, StartsOverAfterACutAndShowsItsProgress)
{
    const std::string bytes = ReadText(TestPackage("demo").Pack());
    entry["md5"] = "";
    entry["link"] = store.On("/flaky", [&](const HttpRequest&) {
        // The first request is cut, as 1 > 1 is false, and the second goes through, as 2 > 1
        // holds. Before deciding, each waits until the task shows about half of the transfer,
        // which proves that progress is written while bytes arrive.
        return HttpReply{.body = bytes, .midway = [&] {
                             EXPECT_TRUE(
                                 WaitUntil([] { return TaskProperty("progress").asDouble() > 0.49; }));
                             return store.Requests("/flaky").size() > 1;
                         }};
    });

    ASSERT_TRUE(Run());
    // Compared outside of EXPECT_EQ, which would print both archives on a mismatch.
    EXPECT_TRUE(ReadText(kArchive) == bytes);
}

TEST_F(Download, IsAbortedWhenItsTaskIsRemoved)
{
    entry["link"] =
        store.Serve("/slow", {.body = "some bytes", .midway = [] {
                                  // Removes the task in the middle of the transfer, as a user who
                                  // cancels would. The server goes on if that succeeded, so it is
                                  // the download that has to notice.
                                  return QVX::TaskMgr("@administrators").getTask(kTaskId)->remove();
                              }});

    EXPECT_FALSE(Run());

    EXPECT_EQ(QUORPackageServer::getResult(), kErrTransfer);
    // The aborted download must not write its failure into a task that was removed, as that would
    // bring the file back.
    EXPECT_FALSE(Exists(kTaskFile));
    EXPECT_FALSE(Exists(kFolder));
}

TEST_F(Download, FailsOnAFullVolume)
{
    MakeFolder(kFolder);
    // Mounted over the download folder before Run, which then finds the folder in place. One page
    // of 4 KiB is all that the archive may fill.
    Shell(std::string("mount -t tmpfs -o size=4k tmpfs ") + kFolder);
    EXPECT_FALSE(Run());
    EXPECT_EQ(QUORPackageServer::getResult(), kErrTransfer);
}

TEST_F(Download, WithoutADeclaredSizeStopsBeforeItsVolumeIsFull)
{
    MakeFolder(kFolder);
    // Of these 192 MiB the download leaves 128 free, so it may write 64.
    Shell(std::string("mount -t tmpfs -o size=192m tmpfs ") + kFolder);
    std::atomic<int> mebibytes = 0;
    // Without a size nothing can be compared with the free space beforehand, so the limit has to
    // act during the transfer.
    entry["size"] = 0;
    entry["md5"] = "";
    // Sends 1 MiB again and again and counts each. The end at 1024 keeps the test finite even if
    // the download fails to stop.
    entry["link"] = store.Serve("/endless", {.body = std::string(1 << 20, 'x'),
                                             .midway = [&] { return ++mebibytes < 1024; },
                                             .repeatEvery = std::chrono::milliseconds(0)});
    EXPECT_FALSE(Run());
    EXPECT_EQ(QUORPackageServer::getResult(), kErrTransfer);
    // The volume keeps 128 MiB; what the line still held when the download stopped came on top.
    EXPECT_LT(mebibytes, 64 + 16);
    // The lower bound shows that the download used the space it was allowed and did not give up
    // early.
    EXPECT_GE(mebibytes, 64);
}

TEST_F(Download, OfAnotherPackageThanAskedIsRefusedAndRemoved)
{
    // The entry says "demo" while the archive behind it holds gamma 5.0-1.
    entry = store.Offer(TestPackage("gamma", "5.0-1"), J(R"({"package": "demo"})"));
    EXPECT_FALSE(Run());
    EXPECT_FALSE(Exists(kFolder));
    EXPECT_EQ(TaskProperty("data")["success"], false);
    EXPECT_EQ(TaskProperty("progress"), -1);
}

// Whether another operation takes the lock before the transfer or while the archive arrives, the task says
// who holds it and that the download may be tried again.
TEST_F(Download, NeedsThePackageLockAndNamesItsHolder)
{
    // As an operation does: its intent names it, and the lock follows.
    const auto takeLock = [] {
        // Runs in the other process. Saving the intent first matters, because the message about a
        // busy lock takes the action and the package from it.
        QUORPackageCore::Intent intent =
            QUORPackageCore::IntentBuilder::StartIntent("demo").SetAction("upgrade").Build();
        return QUORPackageCore::Modules::getIntentService().Save(intent) &&
               QUORPackageCore::Modules::getPackageLock().LockByName("demo");
    };
    const std::string archive = TestPackage("demo", "2.0-1").Pack();
    for (const bool whileArriving : {false, true}) {
        SCOPED_TRACE(whileArriving ? "taken while the archive arrives" : "taken before the transfer");
        // Lives for one round, so that the first holder is gone before the second round needs the
        // lock to be free.
        std::optional<Holder> other;
        if (whileArriving) {
            entry["link"] = store.On("/taken.qbx", [&](const HttpRequest&) {
                // Taken before the reply is returned, so the lock is already held when the first
                // byte arrives.
                other.emplace(takeLock);
                return HttpReply{.file = archive};
            });
            entry["size"] = Json::UInt64{std::stoull(Shell("stat -c %s " + archive))};
            entry["md5"] = "";
        }

        // Runs after the task was registered and before the transfer, so there is a task to carry
        // the cause.
        EXPECT_FALSE(Run(nullptr, [&] {
            if (!whileArriving) {
                other.emplace(takeLock);
            }
        }));
        EXPECT_EQ(QUORPackageServer::getResult(), kErrLockBusy);
        EXPECT_TRUE(store.Requests(Store::ArchivePath("demo")).empty());
        // A lock that is taken beforehand stops the download without any request. One taken later
        // is noticed only after the archive was asked for, and then not asked for again.
        EXPECT_EQ(store.Requests("/taken.qbx").size(), whileArriving ? 1U : 0U);
        ASSERT_TRUE(other);
        const std::string cause = TaskProperty("data")["cause"].asString();
        EXPECT_TRUE(
            util::Contains(cause, "path=[/run/quorsdk/lock/lock_pkg] holder=[upgrade of demo by process " +
                                      std::to_string(other->Pid()) + "]"))
            << cause;
        EXPECT_TRUE(util::Contains(cause, "try again when it ends")) << cause;
        EXPECT_EQ(TaskProperty("data")["success"], false);
    }
}

// The store decides how long bytes take to arrive, and the package is not held up meanwhile.
TEST_F(Download, HoldsNoPackageLockWhileTheArchiveArrives)
{
    const std::string archive = TestPackage("demo", "2.0-1").Pack();
    // Starts as true, so that the test also fails if the handler never runs.
    bool lockedMeanwhile = true;
    entry["link"] = store.On("/slow.qbx", [&](const HttpRequest&) {
        // Asked from within the request: the download has begun and no byte has been sent.
        lockedMeanwhile = QUORPackageTemp::IsPackageLocked("demo");
        return HttpReply{.file = archive};
    });
    entry["size"] = Json::UInt64{std::stoull(Shell("stat -c %s " + archive))};
    entry["md5"] = "";
    EXPECT_TRUE(Run());
    EXPECT_FALSE(lockedMeanwhile);
}

TEST(IsInstalling, KeepsALiveTaskAndReclaimsAStaleOne)
{
    // Does nothing but stay alive, which gives the cases a process id other than our own.
    const Holder other([] { return true; });
    // The archive on disk has 5 bytes. A task counts while another living process works on it,
    // whatever the size, as with 9. With no process, a download counts if it is complete: size 5
    // does and 6 does not, and skipFileRule turns this off. A task that was to install at once
    // does not count by its file.
    const struct {
        const char* name;
        pid_t pid;
        bool installsAtOnce;
        unsigned size;
        bool skipFileRule;
        bool installing;
    } cases[] = {
        {"another process", other.Pid(), true, 9, true, true},
        {"this process", getpid(), true, 9, true, false},
        {"a complete download", 0, false, 5, false, true},
        {"a complete download that does not count", 0, false, 5, true, false},
        {"one byte short", 0, false, 6, false, false},
        {"an install that died", 0, true, 5, false, false},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        // Made anew for each case, since a task that does not count is removed together with its
        // folder.
        WriteFile(kArchive, "12345");
        QVX::Task task("@administrators", kTaskId);
        ASSERT_TRUE(InitDownload(&task, "demo", one.size, "link", kFolder, one.installsAtOnce, one.pid));

        EXPECT_EQ(IsInstalling("demo", one.skipFileRule), one.installing);
        EXPECT_EQ(Exists(kTaskFile), one.installing);
        EXPECT_EQ(Exists(kFolder), one.installing);
    }

    const QVX::Task withoutData("@administrators", kTaskId);
    EXPECT_FALSE(IsInstalling("demo", false));
    // A task that holds no data cannot be judged, so it is neither counted nor removed.
    EXPECT_TRUE(Exists(kTaskFile));
}

/// The ways in which a background install ends before anything is installed.
class FailedBackgroundInstall : public testing::Test {
protected:
    bool Run(const char* name = "demo", const char* wizardAnswers = nullptr)
    {
        return BackgroundInstall(nullptr, "/volume1", name, "Demo", wizardAnswers, "enu",
                                 entry["size"].asUInt64(), entry["link"].asCString(),
                                 entry["md5"].asCString(), true, false);
    }

    // Tool calls add up within a test, so a second failure in the same test has to pass the total,
    // not 1.
    void ExpectFailure(PKG_ERRCODE result, std::size_t notices = 1)
    {
        EXPECT_FALSE(Run());
        EXPECT_EQ(QUORPackageServer::getResult(), result);
        EXPECT_EQ(ToolCalls("quorqvxnotify").size(), notices);
        EXPECT_EQ(DownloadLeftovers(), "");
        // An open descriptor under /volume1 would keep the volume from being unmounted, so none
        // may be left after the failure.
        EXPECT_EQ(List("/var/packages"), Strings{});
        // Nor does it keep the volume busy.
        EXPECT_EQ(Shell("find /proc/" + std::to_string(getpid()) + "/fd -lname '/volume1/*' | wc -l"), "0");
    }

    Store store;
    Json::Value entry = store.Offer(TestPackage("demo"));
};

TEST_F(FailedBackgroundInstall, WrongChecksum)
{
    // Has the length of an MD5 sum, so it is compared and found wrong.
    entry["md5"] = std::string(32, '0');
    ExpectFailure(kErrGeneral);
}

TEST_F(FailedBackgroundInstall, CutThreeTimes)
{
    // Cut on every attempt, unlike the download above that recovers on its second. The third
    // attempt is the last.
    entry["link"] = store.Serve("/cut", {.body = "half an archive", .midway = [] { return false; }});
    ExpectFailure(kErrGeneral);
    EXPECT_EQ(store.Requests("/cut").size(), 3U);
}

TEST_F(FailedBackgroundInstall, CanceledQuietly)
{
    entry["md5"] = "";
    entry["link"] = store.Serve("/slow", {.body = ReadText(TestPackage("demo").Pack()), .midway = [] {
                                              // Sends the signal to this very process and waits
                                              // until the cancellation is seen before letting the
                                              // transfer go on. Otherwise the archive could arrive
                                              // complete first.
                                              return kill(getpid(), SIGTERM) == 0 && WaitUntil(isCanceled);
                                          }});
    // Whoever cancels knows about it, so no notice is sent.
    ExpectFailure(kErrGeneral, 0);
}

TEST_F(FailedBackgroundInstall, UntrustedCertificate)
{
    Store stranger(Store::Scheme::kHttps);
    // The entry has to come from the HTTPS store as well, as its link decides which server is
    // asked.
    entry = stranger.Offer(TestPackage("demo"));
    ExpectFailure(kErrTransfer);
}

TEST_F(FailedBackgroundInstall, StoreIsDown)
{
    store.Stop();
    ExpectFailure(kErrTransfer);
}

TEST_F(FailedBackgroundInstall, ArchiveIsGoneOrLocal)
{
    entry["link"] = store.Url("/missing");
    ExpectFailure(kErrTransfer);
    // A local path that never ends: following it would read without limit, so a link of this
    // scheme must fail like a missing archive.
    entry["link"] = "file:///dev/zero";
    ExpectFailure(kErrTransfer, 2);
}

TEST_F(FailedBackgroundInstall, NotSignedByTheMaker)
{
    // The sum is emptied, so that the signature is what decides.
    entry = store.Offer(TestPackage("demo"), J(R"({"md5": ""})"), Signer::kStranger);
    ExpectFailure(kErrGeneral);
}

TEST_F(FailedBackgroundInstall, ArchiveOfAnotherPackage)
{
    entry = store.Offer(TestPackage("gamma", "5.0-1"), J(R"({"package": "demo"})"));
    ExpectFailure(kErrGeneral);
}

TEST_F(FailedBackgroundInstall, ArchiveOfAnotherVersionThanTheEntry)
{
    entry = store.Offer(TestPackage("demo", "3.0-1"), J(R"({"version": "2.0-1"})"));
    PackageInfo info;
    ASSERT_TRUE(PMSMapJsonToPackageInfo(entry, info));
    // Takes the version from the entry, which Run has no argument for. The archive holds 3.0-1
    // where 2.0-1 was promised, and a newer version is no excuse.
    EXPECT_FALSE(DownloadInstatll(nullptr, "enu", "/volume1", nullptr, info));
    EXPECT_EQ(ToolCalls("quorqvxnotify").size(), 1U);
    EXPECT_EQ(DownloadLeftovers(), "");
    EXPECT_EQ(List("/var/packages"), Strings{});
}

TEST_F(FailedBackgroundInstall, UnreadableWizardAnswersStayOutOfTheLog)
{
    SystemLog log;
    // The closing brace is missing, so parsing fails on text that contains a password.
    EXPECT_FALSE(Run("demo", R"({"password": "hunter2")"));
    EXPECT_EQ(DownloadLeftovers(), "");
    EXPECT_TRUE(log.Contains("Failed to parse wizard attributes"));
    EXPECT_FALSE(log.Contains("hunter2"));
}

TEST_F(FailedBackgroundInstall, NameLeavesTheDownloadFolder)
{
    WriteFile("/volume1/photos/one.jpg", "precious");
    QVX::Task task("@administrators", kTaskId);
    std::string path;
    // Names that are empty, stay in the parent folder or climb out of it. Each entry point has to
    // refuse them itself, as each can be called without the others.
    for (const char* name : {"", ".", "..", "../../../photos"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Run(name));
        EXPECT_FALSE(InitDownload(&task, name, 1, "link", "/volume1/photos", true, getpid()));
        EXPECT_FALSE(
            DownloadPackage(&task, nullptr, name, "link", nullptr, true, "/volume1/photos", "enu", path));
        EXPECT_FALSE(Install(&task, nullptr, nullptr, name, "/volume1/photos", true, nullptr, "enu"));
    }
    // Lists every file on the volume and any download folder. Only the photo may show up, so
    // nothing was removed and nothing was created.
    EXPECT_EQ(Shell("find /volume1 -name @download -o -type f"), "/volume1/photos/one.jpg");
}

// It installed nothing, and so reports no success.
TEST_F(FailedBackgroundInstall, WhileAnotherProcessIsAtIt)
{
    const Holder other([] {
        QVX::Task task("@administrators", kTaskId);
        // Evaluated in the other process, so the task names that process as the one installing.
        return InitDownload(&task, "demo", 1, "link", kFolder, true, getpid());
    });
    EXPECT_FALSE(Run());
    EXPECT_EQ(QUORPackageServer::getResult(), kErrLockBusy);
    // The task still belongs to the other process: the refused install did not overwrite it.
    EXPECT_EQ(TaskProperty("data")["pid"], other.Pid());
    EXPECT_TRUE(store.Requests(Store::ArchivePath("demo")).empty());
}

} // namespace
} // namespace test
