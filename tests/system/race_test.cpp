#include "quorpkg/context.h"
#include "quorpkg/modules.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/units.h"
#include "util/text.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;

// Every package's user may write here.
const std::string kRace = "/tmp/race";
const std::string kHold = kRace + "/hold";
const std::string kHeld = kRace + "/held";
const std::string kGate = kRace + "/gate";
const std::string kOutcome = "/tmp/outcome";

// A traced package whose status, the first time that Interleave asks for a hold, waits with its answer until
// Interleave lets it go. An install asks for the status of the packages that it needs while it verifies the
// archive, before it takes the lock.
TestPackage Holding(const std::string& name, const std::string& version)
{
    if (!Exists(kRace)) {
        MakeFolder(kRace, 0777);
        Shell("mkfifo -m 666 " + kGate);
    }
    const std::string running = "/tmp/steps/" + name + ".running";
    const std::string step = "/tmp/steps/step " + name + " " + version + " ";
    std::string script = R"sh(case $1 in
        status) [ -e RUNNING ]; state=$?
            if rm HOLD 2>/dev/null; then touch HELD; read -r _ <GATE; fi
            [ $state = 0 ] || exit 3 ;;
        start) STEP start && touch RUNNING ;;
        stop) rm -f RUNNING && STEP stop ;;
        esac)sh";
    for (const auto& [placeholder, value] :
         {std::pair{"RUNNING", running}, {"HOLD", kHold}, {"HELD", kHeld}, {"GATE", kGate}, {"STEP", step}}) {
        script = util::ReplaceAll(script, placeholder, value);
    }
    return TracedPackage(name, version).Script("start-stop-status", script);
}

// Runs the operation in another process until it stops at the status of a Holding package, runs `meanwhile`
// here, lets the other go on and gives what it answered.
Json::Value Interleave(const std::function<Json::Value()>& held, const std::function<void()>& meanwhile)
{
    WriteFile(kHold, "", 0666);
    ChildProcess other([&] {
        WriteJson(kOutcome, held());
        return 0;
    });
    EXPECT_TRUE(WaitUntil([] { return Exists(kHeld); }));
    meanwhile();
    TakeSteps();
    // Opened for reading too, so that it waits for no reader: the held script may have ended with its
    // package.
    Shell("exec 3<>" + kGate + "; echo >&3");
    EXPECT_EQ(other.Wait(), 0);
    return ReadJson(kOutcome);
}

Strings Listed()
{
    Strings listed;
    for (const std::string& name : List("/var/packages")) {
        listed.push_back(name + " " + ReadText("/var/packages/" + name + "/target/README"));
    }
    return listed;
}

TEST(Race, AnOlderVersionDoesNotReplaceTheNewerOneInstalledMeanwhile)
{
    Install(Holding("base", "1"));
    const std::string older = TracedPackage("sh", "1").Info("install_dep_packages", "base").Pack();
    const std::string newer = TracedPackage("sh", "2").Pack();

    const Json::Value outcome =
        Interleave([&] { return TryInstall(older); }, [&] { EXPECT_EQ(CodeOf(TryInstall(newer)), 0); });
    EXPECT_EQ(CodeOf(outcome), 275) << outcome;
    EXPECT_EQ(EventLog().back(), "3 0x13700002 sh");
    EXPECT_EQ(TakeSteps(), Strings{});
    EXPECT_EQ(Listed(), (Strings{"base base 1", "sh sh 2"}));
    EXPECT_TRUE(IsPackageActive("sh"));
}

TEST(Race, AnInstallDoesNotRunOverThePackageInstalledAndStartedMeanwhile)
{
    Install(Holding("base", "1"));
    const std::string archive = TracedPackage("sh", "1").Info("install_dep_packages", "base").Pack();

    const Json::Value outcome =
        Interleave([&] { return TryInstall(archive); }, [&] { EXPECT_EQ(CodeOf(TryInstall(archive)), 0); });
    EXPECT_EQ(CodeOf(outcome), 275) << outcome;
    EXPECT_EQ(TakeSteps(), Strings{});
    EXPECT_EQ(Listed(), (Strings{"base base 1", "sh sh 1"}));
    EXPECT_TRUE(IsPackageActive("sh"));
}

TEST(Race, ADependencyRemovedMeanwhileRefusesItsDependent)
{
    // The held status is another package's, asked for after sh's: an uninstall ends what its own package's
    // scripts still run.
    Install(Holding("base", "1"));
    Install(TracedPackage("sh", "1"));
    const std::string dependent = TracedPackage("dep", "1").Info("install_dep_packages", "sh:base").Pack();

    const Json::Value outcome =
        Interleave([&] { return TryInstall(dependent); }, [] { EXPECT_EQ(CodeOf(TryUninstall("sh")), 0); });
    EXPECT_EQ(CodeOf(outcome), 275) << outcome;
    EXPECT_EQ(TakeSteps(), Strings{});
    EXPECT_EQ(Listed(), Strings{"base base 1"});
    EXPECT_NE(TryShell("id dep").status, 0);
}

} // namespace
} // namespace test
