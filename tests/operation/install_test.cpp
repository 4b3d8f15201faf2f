/*
 * Installs archives packed on the spot with InstallPackagesFromQbx and checks the order, the
 * progress, the errors and the log; the last tests cover package locks. A batch first reads its
 * archives to put dependencies first, then installs them one by one and records its progress under
 * the job's name, where GetJobProgress finds it. A cycle stops the whole batch before anything is
 * installed, while an unreadable archive is left out and makes the batch fail even if the others
 * succeed. A failed install does not stop those after it.
 */
#include "quorpkg/fhs.h"
#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "quorpkg/operation.h"
#include "support/files.h"
#include "support/package.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace test {
namespace {

using namespace QUORPackageOperation;
using QUORPackageFHS::IsInstalled;

// The part that all such refusals share; Unsortable adds the cause that differs.
const char kUnsortable[] =
    R"({"code": 263, "description": "failed to sort qbxs, the qbx might not exist or invalid format"})";

// The refusal of a batch that cannot be ordered, with what keeps it from an order.
Json::Value Unsortable(const std::string& cause)
{
    Json::Value error = J(kUnsortable);
    // A batch without archives is refused with no cause at all, so the member must then be absent,
    // not empty.
    if (!cause.empty()) {
        error["cause"] = cause;
    }
    return error;
}

// Only packs the package and returns the archive's path; nothing is installed until a batch gets
// it.
std::string Needing(const std::string& name, const std::string& dependency)
{
    return TestPackage(name).Info("install_dep_packages", dependency).Pack();
}

Json::Value ProgressOf(const std::string& job)
{
    Json::Value progress;
    OperationContext context;
    // Gives the error in place of the progress, so that one comparison covers either outcome.
    return GetJobProgress(job, progress, context) ? Reparsed(progress) : context.GetError();
}

TEST(BatchInstall, TakesDependenciesFirstAndPublishesEachStep)
{
    const Strings files{Needing("app", "lib"), TestPackage("other").Pack(Signer::kNobody),
                        TestPackage("lib").Pack()};
    // "app" was given first but has to wait for "lib".
    const Strings order{files[1], files[2], files[0]};
    // A job that nobody has started is answered as such and is not an error.
    EXPECT_EQ(ProgressOf("job"),
              J(R"({"job": "job", "status": "not_started", "total": 0, "current": 0, "data": null})"));

    const auto batch = InstallPackagesFromQbx(files, false, "job");
    EXPECT_EQ(Each(batch->GetData()["results"], "qbx"), order);
    // Each step begins with its archive alone; its install's phases follow.
    std::vector<Json::Value> steps;
    for (const Json::Value& event : WebEvents("package_progress_changed")) {
        // Events with a phase belong to the install under way and would upset the count of steps.
        if (!event["data"].isMember("phase")) {
            steps.push_back(event);
        }
    }
    // Three archives make four such events; the loop below looks at the first three. Asserted
    // because it indexes them.
    ASSERT_EQ(steps.size(), 4U);
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The count starts at 1 and already includes the archive being installed.
        EXPECT_EQ(steps[i]["current"].asUInt(), i + 1);
        EXPECT_EQ(steps[i]["data"], J(R"({"qbx": ")" + order[i] + "\"}"));
    }
    // After the end the record still names the last archive, that of "app".
    EXPECT_EQ(ProgressOf("job"),
              J(R"({"job": "job", "status": "finished", "total": 3, "current": 3, "data": {"qbx": ")" +
                files[0] + "\"}}"));

    EXPECT_TRUE(IsInstalled("other") && IsInstalled("lib"));
    // The last context is that of "app", which was installed last; its "lib" is installed but was
    // not started.
    EXPECT_EQ(batch->GetContexts().back().GetErrorCode(), 268) << "the batch does not start what it installs";

    // A record that exists but cannot be read is an error, unlike a missing one.
    WriteFile("/run/quorpkg_progress_job", "damaged");
    EXPECT_EQ(ProgressOf("job"), J(R"({"code": 263, "description": "failed to get job progress",
        "cause": "job=[job] Its record of progress could not be read: the system log tells why."})"));
}

TEST(BatchInstall, TellsThePhasesOfAnInstallAndHowMuchOfItsPayloadIsUnpacked)
{
    // 24 MiB, that is 25165824 bytes, enough for the unpacking to be reported along the way.
    constexpr std::uint64_t kBlob = 24U << 20;
    // The fixed seed gives the same blob on each run, and random bytes keep compression from
    // making it smaller.
    std::mt19937 random(7);
    std::string blob(kBlob, '\0');
    std::ranges::generate(blob, [&random] { return static_cast<char>(random()); });
    const std::string archive = TestPackage("large").Payload("blob", blob).Pack();
    ASSERT_FALSE(InstallPackagesFromQbx({archive}, false, "job")->HasError());

    Strings phases;
    std::vector<std::uint64_t> unpacked;
    std::uint64_t whole = 0;
    for (const Json::Value& event : WebEvents("package_progress_changed")) {
        const Json::Value& data = event["data"];
        EXPECT_EQ(data["qbx"], archive);
        // One phase can send several events in a row, so repeats are merged. The test for
        // emptiness must come first, as back() needs an element.
        if (data.isMember("phase") && (phases.empty() || phases.back() != data["phase"].asString())) {
            phases.push_back(data["phase"].asString());
        }
        if (data.isMember("payload")) {
            EXPECT_EQ(data["phase"], "unpacking");
            unpacked.push_back(data["payload"]["bytes"].asUInt64());
            whole = data["payload"]["total"].asUInt64();
        }
    }
    // Asks only that each phase occurs; others may occur between them.
    for (const char* phase :
         {"verifying", "unpacking", "setting owners", "running preinst", "running postinst"}) {
        EXPECT_NE(std::ranges::find(phases, phase), phases.end())
            << phase << " among " << util::Join(phases, ", ");
    }
    // Stops here if nothing was reported, because front() and back() below need an element.
    ASSERT_FALSE(unpacked.empty());
    // Neighbours may be equal, but the count must never go back.
    EXPECT_TRUE(std::ranges::is_sorted(unpacked));
    EXPECT_GT(unpacked.front(), 0U);
    // Told in bytes of the packed payload, which the random blob does not shrink.
    EXPECT_GE(whole, kBlob);
    // Leaves up to 1 MiB for the rest of the payload and the packing.
    EXPECT_LT(whole, kBlob + (1U << 20));
    EXPECT_LE(unpacked.back(), whole);
    EXPECT_EQ(ProgressOf("job")["status"], "finished");
}

TEST(BatchInstall, GoesOnAfterAFailedInstall)
{
    const auto batch = InstallPackagesFromQbx(
        {TestPackage("bad").Script("preinst", "exit 1").Pack(), TestPackage("good").Pack()}, false, "");
    // Each gives the values as text, so the flags appear as "false" and "true".
    EXPECT_EQ(Each(batch->GetData()["results"], "success"), (Strings{"false", "true"}));
    EXPECT_TRUE(batch->HasError());
    // The batch answers with the failure of its member, which names it.
    Json::Value failure = batch->GetContexts().front().GetError();
    // The member's own error lacks the name, which the batch adds to it.
    failure["package"] = "bad";
    EXPECT_GT(failure["code"].asInt(), 0);
    EXPECT_EQ(batch->GetError(), failure);
    EXPECT_TRUE(IsInstalled("good"));
}

TEST(BatchInstall, AnUnreadableArchiveFailsTheBatchButNotTheOthers)
{
    WriteFile("/tmp/garbage.qbx", "no archive");
    const auto batch = InstallPackagesFromQbx({"/tmp/garbage.qbx", TestPackage("good").Pack()}, false, "job");
    EXPECT_TRUE(batch->HasError());
    EXPECT_EQ(batch->GetError(),
              Unsortable("the archive /tmp/garbage.qbx cannot be read: Unrecognized archive format"));
    // The unreadable archive has no result of its own; only the batch's error tells of it.
    EXPECT_EQ(Each(batch->GetData()["results"], "success"), Strings{"true"});
    // The total counts the archives that could be ordered, not those that were given.
    EXPECT_EQ(ProgressOf("job")["total"], 1);
}

TEST(BatchInstall, AnUnreadableArchiveIsTheBatchsFaultAlsoWhereAnotherFailed)
{
    WriteFile("/tmp/garbage.qbx", "no archive");
    const auto batch = InstallPackagesFromQbx(
        {"/tmp/garbage.qbx", TestPackage("bad").Script("preinst", "exit 1").Pack()}, false, "");
    // The unreadable archive goes before the failed install of "bad", which the results still
    // show.
    EXPECT_EQ(batch->GetError(),
              Unsortable("the archive /tmp/garbage.qbx cannot be read: Unrecognized archive format"));
}

// The archive tool goes over a lone small archive once, for the batch's order and its install, unless the
// archive changed after that pass. A large one, or one whose INFO or conf that pass gives a second name, the
// order reads member by member.
TEST(BatchInstall, ReadsALoneSmallArchiveInOnePass)
{
    // Content that replaces the archive of the "swapped" row once its first pass is over. Only
    // this one holds a README.
    const std::string other = TestPackage("swapped").Payload("README", "the other content").Pack();
    // An entry in the passes is the member that the tool was asked for, and an empty one stands
    // for the whole archive. So {""} is the single pass, and {"INFO", "conf", ""} means two reads
    // for the order and one pass for the install. When the archive changes after the first pass,
    // the result is dropped and the whole is read again. The linked one starts with the whole,
    // meets the second name and goes on member by member.
    const struct {
        const char* name;
        const char* oddity;
        // What happens to the archive after the first pass.
        std::string then;
        Strings passes;
        const char* success;
    } cases[] = {
        {"small", "true", "true", {""}, "true"},
        {"swapped",
         "true",
         "[ -e /tmp/swapped ] || { touch /tmp/swapped; cp " + other + " \"$2\"; }",
         {"", ""},
         "true"},
        {"large", "head -c 1100000 /dev/urandom >noise", "true", {"INFO", "conf", ""}, "true"},
        // Refused by the install, which meets the second name.
        {"linked", "ln conf/privilege scripts/second-name", "true", {"", "INFO", "conf", ""}, "false"},
    };
    for (const auto& [name, oddity, then, passes, success] : cases) {
        SCOPED_TRACE(name);
        const std::string archive = TestPackage(name).BeforePacking(oddity).Pack();
        // The real tool steps aside for a script that notes its fifth argument, runs the tool, and
        // keeps its status to return after the row's own command. That command thus acts between
        // the passes; a marker file lets the swap happen only once.
        Shell("mv /usr/quor/sbin/quorarchive /usr/quor/sbin/quorarchive.away");
        WriteScript("/usr/quor/sbin/quorarchive",
                    R"(echo "$5" >>/tmp/passes; "$0.away" "$@"; status=$?; )" + then + "; exit $status");
        const auto batch = InstallPackagesFromQbx({archive}, false, "");
        // Has to be undone in each round: otherwise the next round would move the script over the
        // real tool.
        Shell("mv /usr/quor/sbin/quorarchive.away /usr/quor/sbin/quorarchive");
        EXPECT_EQ(ReadLines("/tmp/passes"), passes);
        EXPECT_EQ(Each(batch->GetData()["results"], "success"), Strings{success});
        // The script appends, so without this the next row would also see these passes.
        Shell("rm /tmp/passes");
    }
    // What the install verified and unpacked is what the archive held when it was installed.
    EXPECT_EQ(ReadText("/var/packages/swapped/target/README"), "the other content");
}

TEST(BatchInstall, InstallsNothingWithoutAnOrder)
{
    // In the last row "free" has no part in the cycle, and yet it is not installed either.
    const struct {
        Strings files;
        std::string cause;
    } cases[] = {
        {{}, ""},
        {{"/missing.qbx"}, "the archive /missing.qbx cannot be read: No such file or directory"},
        {{TestPackage("free").Pack(), Needing("a", "b"), Needing("b", "c"), Needing("c", "a")},
         "a cycle between a, b and c"},
    };
    for (const auto& [files, cause] : cases) {
        SCOPED_TRACE(cause);
        // A refusal consists of these two members only; there is no list of results.
        Json::Value refused;
        refused["success"] = false;
        refused["error"] = Unsortable(cause);
        EXPECT_EQ(InstallPackagesFromQbx(files, false, "job")->GetData(), refused);
    }
    EXPECT_EQ(List("/var/packages"), Strings{});
    // The refusal comes before any progress is recorded, so the job looks as if it had never been
    // started.
    EXPECT_EQ(ProgressOf("job")["status"], "not_started");
}

TEST(BatchInstall, LogsWhichArchiveCouldNotBeOrderedAndWhy)
{
    // The reason is what the system log must contain, and the cause is what the caller is told;
    // the two can differ, as "status 2" does from the sentence about the signature. A null cycle
    // means that the expected text is built from the archive's path and the cause. A path may end
    // in a mark for the damage to do: "?3000" cuts the archive to 3000 bytes, and "!" alters its
    // INFO.
    const struct {
        const char* fault;
        Strings archives;
        const char* reason;
        const char* cycle; ///< the cause, where it is not that the archive cannot be read
        const char* cause = "";
    } cases[] = {
        {"a cycle",
         {Needing("a", "b"), Needing("b", "a")},
         "a cycle between a and b",
         "a cycle between a and b"},
        {"no INFO",
         {TestPackage("bare").BeforePacking("rm INFO").Pack()},
         "the archive holds no INFO",
         nullptr,
         "the archive holds no INFO"},
        {"cut short",
         {TestPackage("short").BeforePacking("dd if=/dev/zero of=big bs=64k count=1").Pack() + "?3000"},
         "Truncated input file",
         nullptr,
         "Truncated input file"},
        {"a folder", {"/tmp"}, "/tmp", nullptr, "it is no regular file"},
        {"a broken signature",
         {TestPackage("forged").Pack() + "!"},
         "status 2",
         nullptr,
         "its signature does not match its content, which changed after it was signed"},
        {"a slash in the name",
         {TestPackage("slash").Info("package", "a/b").Pack()},
         "key [package]=[a/b] is illegal",
         nullptr,
         "its INFO is not valid: key [package]=[a/b] is illegal"},
        {"no version",
         {TestPackage("unversioned").Info("version", "").Pack()},
         "should not be empty, key=[version]",
         nullptr,
         "its INFO is not valid: Failed to load pkg info, should not be empty, key=[version]"},
        {"a NUL byte",
         {TestPackage("nul").Info("description", std::string("a\0b", 3)).Pack()},
         "it holds a NUL byte",
         nullptr,
         "its INFO is not valid: Failed to load pkg info, it holds a NUL byte, key=[description] path=["},
    };
    // Copies the row, because the mark is taken off the path below and the cases are const.
    for (auto [fault, archives, reason, cycle, cause] : cases) {
        SCOPED_TRACE(fault);
        // An archive cut short after so many bytes, or one whose INFO changed after it was signed.
        if (const std::size_t cut = archives.front().find('?'); cut != std::string::npos) {
            const std::string whole = archives.front().substr(0, cut);
            Shell("truncate -s " + archives.front().substr(cut + 1) + ' ' + whole);
            // From here on the entry has to be the real path, which the expected texts quote.
            archives.front() = whole;
        } else if (archives.front().ends_with('!')) {
            archives.front().pop_back();
            // Finds the offset of the version's line and writes one byte 9 places further on, just
            // past version=" with its quotation mark, so 1.0-1 becomes 2.0-1. Without notrunc dd
            // would cut the file there. The length stays the same, so the archive can still be
            // read and only its signature no longer matches.
            Shell("grep -boa 'version=\"1.0-1\"' " + archives.front() +
                  " | head -1 | cut -d: -f1 | "
                  "{ read at; printf 2 | dd of=" +
                  archives.front() + " bs=1 seek=$((at + 9)) conv=notrunc; }");
        }
        // Has to exist before the install, whose messages it is to collect.
        SystemLog log;
        Json::Value error = InstallPackagesFromQbx(archives, false, "")->GetError();
        const std::string expected =
            cycle ? cycle : "the archive " + archives.front() + " cannot be read: " + cause;
        // The tool says how much it lacked.
        EXPECT_TRUE(error["cause"].asString().starts_with(expected)) << error;
        // The beginning was checked above; with the tail replaced, the rest of the error can be
        // compared exactly.
        error["cause"] = expected;
        EXPECT_EQ(error, Unsortable(expected));
        const std::string text = log.Text();
        EXPECT_TRUE(util::Contains(text, reason)) << text;
        // In the cycle both archives must be named, not just the first.
        for (const std::string& archive : archives) {
            EXPECT_TRUE(util::Contains(text, archive)) << text;
        }
        EXPECT_FALSE(util::Contains(text, "error=[")) << "a code that nothing set";
    }
    // Holds for all rows together, as none of them may leave a package behind.
    EXPECT_EQ(List("/var/packages"), Strings{});
}

TEST(BatchInstall, TwoArchivesOfOnePackageKeepTheirOrderAndTheirDependencies)
{
    // Two versions of "app", the older of which needs "lib". So "lib" goes first, and the two keep
    // the order in which they were given, which puts 2.0-1 on after 1.0-1.
    const Strings files{Needing("app", "lib"), TestPackage("app", "2.0-1").Pack(), TestPackage("lib").Pack()};
    EXPECT_EQ(Each(InstallPackagesFromQbx(files, false, "")->GetData()["results"], "qbx"),
              (Strings{files[2], files[0], files[1]}));
}

TEST(BatchInstall, NoPackageGetsTheWizardDefaultsOfAnother)
{
    // Makes a package whose wizard has its own name as the default for "answer" and whose postinst
    // writes down the value it got.
    const auto withDefault = [](const std::string& name) {
        return TestPackage(name)
            .Member("WIZARD_UIFILES/install_uifile", R"([{"items": [{"type": "textfield", "subitems":
                [{"key": "answer", "defaultValue": ")" + name +
                                                         R"("}]}]}])")
            .Script("postinst", R"(echo "$answer" >"$QUORPKG_PKGVAR/answer")")
            .Pack();
    };
    const auto batch = InstallPackagesFromQbx({withDefault("first"), withDefault("second")}, false, "");
    ASSERT_FALSE(batch->HasError()) << batch->GetData();
    // A value left over from the package before would read "first" here.
    EXPECT_EQ(ReadText("/var/packages/second/var/answer"), "second\n");
}

TEST(PackageLockTest, SeesTheLockOfAnotherProcessAndKeepsNoneItself)
{
    using QUORPackageTemp::IsPackageLocked;
    // A name that leaves the folder of locks is not looked up but reads as locked.
    EXPECT_TRUE(IsPackageLocked("../demo"));
    // Asked before the other process takes the lock: had the question kept the lock, that process
    // could not get it.
    EXPECT_FALSE(IsPackageLocked("demo"));

    const Holder other([] { return QUORPackageCore::Modules::getPackageLock().LockByName("demo"); });
    EXPECT_TRUE(IsPackageLocked("demo"));
    EXPECT_FALSE(IsPackageLocked("other"));
}

TEST(PackageLockTest, AnswersForTheLocksThisProcessHolds)
{
    using QUORPackageTemp::IsPackageLocked;
    auto& locks = QUORPackageCore::Modules::getPackageLockService();
    {
        // Held until the end of the block, as is the global lock in the next one.
        const auto own = locks.TryLockByNames({"demo"});
        ASSERT_TRUE(own->IsLocked());
        EXPECT_TRUE(IsPackageLocked("demo"));
        // "fresh" is not among the locked names, yet it too reads as locked while this process
        // holds a lock.
        EXPECT_TRUE(IsPackageLocked("fresh"));
    }
    {
        // An empty list of names takes the lock on all packages.
        const auto global = locks.TryLockByNames({});
        ASSERT_TRUE(global->IsLocked());
        for (const char* name : {"demo", "fresh", "other"}) {
            EXPECT_TRUE(IsPackageLocked(name)) << name;
        }
    }
    // Both locks are gone with their blocks, and the questions asked meanwhile have left none
    // behind.
    EXPECT_FALSE(IsPackageLocked("demo"));
}

// A lock that cannot be taken reads as held.
TEST(PackageLockTest, ALockFileThatCannotBeMadeReadsAsLocked)
{
    ASSERT_EQ(system("rm -rf /var/cache/quorpkg/lock"), 0);
    // A plain file in place of the folder keeps even root from creating a lock file beneath it,
    // which mere permissions would not.
    WriteFile("/var/cache/quorpkg/lock", "not a folder");
    EXPECT_TRUE(QUORPackageTemp::IsPackageLocked("demo"));
}

} // namespace
} // namespace test
