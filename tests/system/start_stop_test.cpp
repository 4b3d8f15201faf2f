/*
 * Runs packages' control scripts under real systemd units and checks what the start/stop service
 * does with them. A test places packages whose scripts journal their actions, drives them through
 * one helper that calls the service as a fixed user and language, then compares the journal, the
 * unit states, the marker files and the returned context. The file /run/fail is the shared switch:
 * while it exists, scripts built for it refuse a chosen action. Reading the journal also empties
 * it, so each reading covers what ran since the last, and a reading may serve just to discard the
 * setup's entries.
 */
#include "quorpkg/context.h"
#include "quorpkg/events.h"
#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "quorpkg/start_stop.h"
#include "quorpkg/tracer.h"
#include "quorpkg/units.h"
#include "support/processes.h"
#include "support/units.h"
#include "util/text.h"

#include <quor/api_socket.h>

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;
using namespace QUORPackageTool;
using QUORPackageOperation::OperationContext;

// The user "admin" and language "ger" are fixed here and turn up again in what scripts and web
// clients are told, so changing them breaks those expectations. The operation type is a separate
// argument because it decides more than the direction, such as whether the choice to run at boot
// changes.
OperationContext Control(const std::string& name, bool start, PKG_INSTALLATION_TYPE type,
                         const PackageStartStopParam& param = {})
{
    OperationContext context;
    // The returned flag and the context report the outcome separately. Every operation made
    // through this helper checks that they agree, so the tests can rely on the context alone.
    const bool succeeded = Modules::getPackageStartStopService().StartStopPackageByName(
        "admin", "ger", name, start, type, param, context);
    EXPECT_EQ(succeeded, !context.HasError()) << context.GetData();
    return context;
}

OperationContext Start(const std::string& name, const PackageStartStopParam& param = {})
{
    return Control(name, true, kTypeStart, param);
}

OperationContext Stop(const std::string& name, const PackageStartStopParam& param = {})
{
    return Control(name, false, kTypeStop, param);
}

// Carries the context's data into the assertion, so a failed expectation prints the error details
// and not just "false".
testing::AssertionResult Succeeded(const OperationContext& context)
{
    return testing::AssertionResult(!context.HasError()) << context.GetData();
}

// top needs left and right, which both need base.
void PlaceDiamond()
{
    PlaceWithUnits(Controlled("base").Info("displayname", "Base"));
    PlaceWithUnits(Controlled("left").Info("displayname", "Left").Info("install_dep_packages", "base"));
    PlaceWithUnits(Controlled("right").Info("displayname", "Right").Info("install_dep_packages", "base"));
    PlaceWithUnits(Controlled("top").Info("install_dep_packages", "left:right"));
}

// Shell commands for a control script: fail this action, with a message, while /run/fail exists.
std::string FailOn(const std::string& action)
{
    // The script goes on when either half of the test holds. With action "stop", a call with start
    // passes at once; a call with stop passes only without /run/fail, and otherwise writes "sorry"
    // and exits with 3. Those two values come back in the results that the tests compare.
    return "[ $1 != " + action + " -o ! -e /run/fail ] || { printf sorry >$QUORPKG_TEMP_LOGFILE; exit 3; }";
}

// A marker is a plain file in the package's folder, such as enabled, startFailed or
// stoppedByDepLimit; its presence is the whole state.
bool HasMarker(const std::string& package, const std::string& marker)
{
    return Exists("/var/packages/" + package + "/" + marker);
}

// Starting the top of the diamond must bring up base once, although two packages need it, and
// stopping base must first stop everything that stands on it.
TEST(StartStop, FollowsTheDependencies)
{
    PlaceDiamond();

    const OperationContext started = Start("top");
    EXPECT_TRUE(Succeeded(started));
    EXPECT_EQ(TakeControlJournal(), (Strings{"start base", "start left", "start right", "start top"}));
    EXPECT_EQ(started.GetData("stage"), "started");
    // One script result for each of the four packages, the pulled-in ones included.
    EXPECT_EQ(started.GetData("scripts").size(), 4U);
    for (const char* name : {"base", "top"}) {
        EXPECT_TRUE(IsPackageActive(name) && IsPackageEnabled(name) && HasMarker(name, "enabled")) << name;
    }

    // Starting a package that already runs succeeds without running any script again.
    EXPECT_TRUE(Succeeded(Start("top")));
    EXPECT_EQ(TakeControlJournal(), Strings{});

    EXPECT_EQ(Stop("base").GetData("stage"), "stopped");
    EXPECT_EQ(TakeControlJournal(), (Strings{"stop top", "stop left", "stop right", "stop base"}));
    for (const char* name : {"base", "top"}) {
        EXPECT_FALSE(IsPackageActive(name) || IsPackageEnabled(name) || HasMarker(name, "enabled")) << name;
    }
    // A shell leaves a pattern that matches nothing as it stands, so getting the pattern back
    // means that no temporary file of this name was left.
    EXPECT_EQ(Shell("echo /tmp/quorpkgctl.*"), "/tmp/quorpkgctl.*");
}

TEST(StartStop, LeavesNoProcessInTheSliceButSparesTheExemptPackages)
{
    // On start the script leaves a sleep in the background in a session of its own, so it outlives
    // the script but stays in the unit's control group.
    const std::string daemon = "[ $1 != start ] || setsid sleep 1001 &";
    // The order matters. The first package leaves no process behind, so the second round counts
    // from zero; the other way round, the exempt package's survivor would raise the later count to
    // 3.
    for (const std::string name : {"a-b", "BundledPkg25"}) {
        SCOPED_TRACE(name);
        const bool exempt = name != "a-b";
        PlaceWithUnits(Controlled(name, daemon));
        ASSERT_TRUE(Succeeded(Start(name)));
        // A unit beside the package's own, which systemd does not stop with it.
        Shell("systemd-run --slice=" + (exempt ? name : "a_b") + " sh -c \"trap '' TERM; exec sleep 1002\"");
        // Both sleeps come up in the background, so the stop must wait for them or it could pass
        // with nothing to clear. The second one ignores TERM, which exec hands on to sleep, so a
        // polite signal does not end it.
        ASSERT_TRUE(WaitUntil([] { return TryShell("pgrep -cfx 'sleep 100[12]'").output == "2"; }));

        EXPECT_TRUE(Succeeded(Stop(name)));
        // For a-b both processes are gone. For the exempt package the one inside its unit ends
        // with the unit and the one beside it survives, hence 1. The slice of a-b is written a_b
        // because systemd reads a dash in a slice name as nesting.
        EXPECT_EQ(TryShell("pgrep -cfx 'sleep 100[12]'").output, exempt ? "1" : "0");
    }
}

// A package called system would have system.slice as its slice, which is where systemd puts
// services by default, the bystander among them. Clearing that slice at the stop would take down
// unrelated services.
TEST(StartStop, NeverKillsTheSystemsOwnSlice)
{
    Controlled("system").Without("conf/privilege").Place();
    WriteService("pkgctl-system");
    Shell("systemctl start pkgctl-system && systemd-run --unit=bystander sleep infinity");

    EXPECT_TRUE(Succeeded(Stop("system")));
    EXPECT_FALSE(IsPackageActive("system"));
    EXPECT_EQ(UnitProperty("bystander", "ActiveState"), "active");
}

TEST(StartStop, GivesScriptsTheirIdentityAndTheCallersOperation)
{
    // The variables are unquoted, so an empty one leaves no word in the line. That is how the
    // expected lines without a user name come about.
    const TestPackage package = Controlled("demo", "[ $1 = status ] || echo $1 $(id -un) $QUORPKG_PKG_STATUS "
                                                   "$QUORPKG_QVX_LANGUAGE $QUORPKG_USERNAME >>/run/up/seen");
    PlaceWithUnits(package);
    package.WriteMembers("/var/packages/demo");
    // The scripts are expected to run under an account named after the package, and id -un can
    // report it only if it exists.
    Shell("useradd demo");

    EXPECT_TRUE(Succeeded(Control("demo", true, kTypeInstall)));
    // As at shutdown and at boot, where systemd acts by itself.
    Shell("systemctl restart pkgctl-demo");

    // The first line comes from the service call and carries its type, language and user. The
    // restart goes past the service, so its two lines show the plain STOP and START with the
    // language enu and no user.
    EXPECT_EQ(ReadLines("/run/up/seen"),
              (Strings{"start demo INSTALL ger admin", "stop demo STOP enu", "start demo START enu"}));
    // The unit's environment file must not outlast the operation, or a later start by systemd
    // could pick up a caller's values.
    EXPECT_FALSE(Exists(Service::GetUnitEnvPath("demo")));
}

TEST(StartStop, TellsThePlugInsAndTheWebClients)
{
    PlaceWithUnits(Controlled("demo", "[ $1 = status ] || echo script >>/run/order; " + FailOn("stop")));
    for (const std::string action : {"start", "stop"}) {
        // The plug-ins exit with 1 on purpose: the start below must succeed all the same.
        WriteScript("/usr/local/plugin/package_" + action + "/note",
                    "echo " + action + " $1 $PKGNAME >>/run/order; exit 1");
    }
    // The switch is on from the beginning but affects just the stop, so the start succeeds and the
    // stop returns 273.
    WriteFile("/run/fail", "");

    EXPECT_TRUE(Succeeded(Start("demo")));
    EXPECT_EQ(Stop("demo").GetErrorCode(), 273);

    // The --post plug-ins run after a failed script as well, so a plug-in that saw --pre also sees
    // the end.
    EXPECT_EQ(ReadLines("/run/order"), (Strings{"start --pre demo", "script", "start --post demo",
                                                "stop --pre demo", "script", "stop --post demo"}));
    Strings pushed;
    for (const std::string& line : ReadLines(QUOR::APISocket::kLogPath)) {
        const Json::Value data = J(line)["data"];
        // Each operation pushes two messages, one at its beginning and one at its end. At the
        // beginning success is false because nothing is known yet; only the finished message tells
        // the outcome, here true for the start and false for the stop.
        pushed.push_back(data["action"].asString() + " " + data["language"].asString() + " " +
                         data["finished"].asString() + " " + data["success"].asString());
    }
    EXPECT_EQ(pushed, (Strings{"start ger false false", "start ger true true", "stop ger false false",
                               "stop ger true false"}));
}

// The script's tracepoint is raised inside the systemd unit and the others around it, so finding
// them in one collected trace shows that tracing reaches into the unit.
TEST(StartStop, TracesThePhasesInsideTheUnitToo)
{
    PlaceWithUnits(Controlled("demo"));
    ASSERT_TRUE(EnableTrace());

    ASSERT_TRUE(Succeeded(Start("demo")));

    const std::string phases = util::Join(Each(gTracer->Collect()["tracepoints"], "tracepoint"), " ");
    // A name that is not found gives npos, the largest position, so a missing load_info fails this
    // comparison and a missing control.script fails the next.
    EXPECT_LT(phases.find("pkg.startstop.load_info"), phases.find("pkg.control.script")) << phases;
    EXPECT_LT(phases.find("pkg.control.script"), phases.find("pkg.startstop.handle_unit_result")) << phases;
}

TEST(StartStop, EnabledPackagesComeBackAtBoot)
{
    PlaceDiamond();
    ASSERT_TRUE(Succeeded(Start("left")));
    // An upgrade leaves the packages that it pulls in enabled.
    ASSERT_TRUE(Succeeded(Control("base", false, kTypeUpgrade)));
    // Stopping base also stopped left, but left was merely pulled in, so it keeps its place at
    // boot and only base loses its own.
    EXPECT_TRUE(IsPackageEnabled("left"));
    EXPECT_FALSE(IsPackageEnabled("base"));
    // Base is enabled again directly, past the service, so that the target wants both packages;
    // then the journal is emptied of the setup's entries.
    Shell("systemctl enable pkgctl-base");
    TakeControlJournal();

    // Restarting the target stands in for a boot. Base still comes before left, so the order is
    // kept when systemd starts the units by itself.
    Shell("systemctl restart quor-low-priority-packages.target");
    EXPECT_EQ(TakeControlJournal(), (Strings{"start base", "start left"}));
}

// An upgrade runs the units of the packages that it pulls in, but only its own package's choice to run at
// boot is the user's; a system trigger changes none.
TEST(StartStop, LeavesTheBootChoiceOfWhatAnUpgradeOrTheSystemPullsIn)
{
    PlaceDiamond();
    // All four packages start, but only the one that the upgrade names becomes enabled.
    ASSERT_TRUE(Succeeded(Control("top", true, kTypeUpgrade)));
    EXPECT_EQ(TakeControlJournal(), (Strings{"start base", "start left", "start right", "start top"}));
    for (const char* name : {"base", "left", "right", "top"}) {
        EXPECT_TRUE(IsPackageActive(name)) << name;
        EXPECT_EQ(IsPackageEnabled(name), std::string(name) == "top") << name;
    }

    // With kTypeNone the units stop and start as usual while the enabled state stays put in both
    // directions: top is stopped yet still enabled, and left then runs without becoming enabled.
    ASSERT_TRUE(Succeeded(Control("base", false, kTypeNone)));
    EXPECT_EQ(TakeControlJournal(), (Strings{"stop top", "stop left", "stop right", "stop base"}));
    EXPECT_TRUE(IsPackageEnabled("top"));
    ASSERT_TRUE(Succeeded(Control("left", true, kTypeNone)));
    EXPECT_FALSE(IsPackageEnabled("left") || IsPackageEnabled("base"));
    EXPECT_TRUE(IsPackageActive("left"));
}

// Covers who hears of a failed start. A failure of the package that was asked for goes back to the
// caller alone, while a failure of a dependency is also sent as a notice.
TEST(StartStop, AFailedStartEndsTheBatchAndCanBeRepeated)
{
    PlaceWithUnits(Controlled("base", FailOn("start")).Info("displayname", "Base"));
    PlaceWithUnits(Controlled("top").Info("install_dep_packages", "base"));
    WriteFile("/run/fail", "");

    const OperationContext failed = Start("base");
    EXPECT_EQ(failed.GetErrorCode(), 272);
    // The code is the script's exit status and the message is what it wrote to its temporary log
    // file.
    EXPECT_EQ(
        failed.GetData("scripts"),
        J(R"([{"type": "start", "code": 3, "message": "sorry", "log": "/var/log/packages/base.log"}])"));
    EXPECT_TRUE(HasMarker("base", "startFailed"));
    EXPECT_FALSE(IsPackageEnabled("base"));
    EXPECT_TRUE(ToolCalls("quorqvxnotify").empty());

    // Nobody asked for the dependency, so its failure is announced.
    EXPECT_EQ(Start("top").GetErrorCode(), 272);
    // Empty after two attempts: a start that fails this way exits without a journal entry, and
    // top's script is not run once its dependency has failed.
    EXPECT_EQ(TakeControlJournal(), Strings{});
    EXPECT_EQ(ToolCalls("quorqvxnotify"),
              (std::vector<Strings>{{"-c", "QUOR.QNK.PkgManApp.Instance", "-e", "false", "@administrators",
                                     "PkgMgr_StartPkgFail",
                                     R"({"%FAILED_REASON%":"sorry","%PKG_NAME%":"Base"})"}}));

    Shell("rm /run/fail");
    // A later start needs no clean-up first: it succeeds and clears the failure marker that the
    // first attempt left on base.
    EXPECT_TRUE(Succeeded(Start("top")));
    EXPECT_FALSE(HasMarker("base", "startFailed") || HasMarker("base", "stoppedByDepLimit"));
}

TEST(StartStop, HoldsResourcesOnlyWhileThePackageRuns)
{
    const std::string link = "/usr/local/bin/tool";
    // For any action but status, the script exits with 9 unless the link is there, so it proves
    // that the link exists during start and stop. Which action fails is read from /run/fail at run
    // time: writing "start" or "stop" into it picks the one that exits with 3.
    PlaceWithUnits(
        Controlled("demo", "[ $1 = status -o -L " + link + " ] || exit 9; " + FailOn("$(cat /run/fail)"))
            .Payload("bin/tool", "")
            .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/tool"]}})"));

    WriteFile("/run/fail", "start");
    EXPECT_EQ(Start("demo").GetErrorCode(), 272);
    // A failed start must give back the link that was made for it.
    EXPECT_FALSE(Exists(link));

    WriteFile("/run/fail", "stop");
    EXPECT_TRUE(Succeeded(Start("demo")));
    EXPECT_TRUE(Exists(link));

    // A failed stop still counts as the end of the run: the link goes and the package is inactive.
    // Code 3 rather than 9 in the result shows that the link was still there while the script ran.
    const OperationContext stopped = Stop("demo");
    EXPECT_EQ(stopped.GetErrorCode(), 273);
    EXPECT_EQ(stopped.GetData("scripts"),
              J(R"([{"type": "stop", "code": 3, "message": "sorry", "log": "/var/log/packages/demo.log"}])"));
    EXPECT_FALSE(Exists(link));
    EXPECT_FALSE(IsPackageActive("demo"));
}

TEST(StartStop, ReportsWhyAPackageWasNotEvenTried)
{
    PlaceWithUnits(Controlled("needy").Info("start_dep_services", "crond.service getty.target"));
    PlaceWithUnits(Controlled("installing"));
    // This file in the package's folder marks an installation under way, which keeps the package
    // from being started.
    WriteFile("/var/packages/installing/installing", "");
    Controlled("no-unit").Without("conf/privilege").Place();

    const OperationContext needy = Start("needy");
    EXPECT_EQ(needy.GetErrorCode(), 260);
    // Two services are required, but only the one that is not active is reported, with its state.
    EXPECT_EQ(needy.GetError("serviceNoStarted"), J(R"({"crond.service": "inactive"})"));
    EXPECT_EQ(Start("installing").GetErrorCode(), 272);
    EXPECT_EQ(Start("no-unit").GetErrorCode(), 272);
    const OperationContext absent = Start("absent");
    EXPECT_EQ(absent.GetErrorCode(), 150);
    EXPECT_EQ(absent.GetError("cause"),
              "path=[/var/packages/absent/INFO] is missing or cannot be read: install "
              "the package's archive again to repair it.");

    // The lock is held elsewhere until the end of the test. The same package gave 260 before and
    // gives 275 now, so a taken lock is reported ahead of the missing service.
    const Holder other([] { return Modules::getPackageLock().LockByName("needy"); });
    EXPECT_EQ(Start("needy").GetErrorCode(), 275);
    EXPECT_EQ(TakeControlJournal(), Strings{});
}

TEST(StartStop, ReportsATimeout)
{
    // The script never ends its start, and the override cuts the unit's limit to one second, so
    // the timeout comes quickly. It gets a code of its own, 318, not the 272 of a script that
    // failed.
    PlaceWithUnits(Controlled("slow", "[ $1 != start ] || sleep infinity")
                       .Conf("systemd/override/pkg-service", "[Service]\nTimeoutStartSec=1\n"));

    const OperationContext context = Start("slow");
    EXPECT_EQ(context.GetErrorCode(), 318);
    EXPECT_EQ(context.GetError("action"), "start");
    EXPECT_EQ(
        context.GetError("cause"),
        "unit=[pkgctl-slow.service] Its start did not end within the unit's time: 'journalctl -u "
        "pkgctl-slow.service' shows where it stopped; the package's start-stop-status must end sooner.");
}

TEST(StartStop, APackageMayRefuseItsStop)
{
    // The package asks for a check before it is stopped, so prestop runs first and a failure there
    // refuses the stop.
    PlaceWithUnits(Controlled("demo", FailOn("prestop")).Info("precheckstartstop", "yes"));
    ASSERT_TRUE(Succeeded(Start("demo")));

    WriteFile("/run/fail", "");
    const OperationContext refused = Stop("demo", {.notifyOnFailure = true});
    EXPECT_EQ(refused.GetErrorCode(), 301);
    EXPECT_EQ(
        refused.GetError("cause"),
        "scripts/start-stop-status prestop exited with status 3: what it wrote is in the script's message "
        "and in /var/log/packages/demo.log; mend what it names, then try again.");
    // A refused stop leaves the package running; the real stop action has not been tried.
    EXPECT_TRUE(IsPackageActive("demo"));
    // Argument 5 of the notice is its message key, as in the full argument list of the failed
    // dependency start.
    EXPECT_EQ(ToolCalls("quorqvxnotify").at(0).at(5), "PkgMgr_StopPkgFail");
    Shell("rm /run/fail");

    // Only an upgrade or an uninstall gets past a broken privilege file.
    WriteFile("/var/packages/demo/conf/privilege", R"({"ctrl-script": [{"action": "prestop"}]})");
    Modules::getPackageEventService().emit(kEventUnregistered, J(R"({"package": "demo"})"));
    const OperationContext unprivileged = Stop("demo");
    EXPECT_EQ(unprivileged.GetErrorCode(), 313);
    EXPECT_TRUE(unprivileged.GetError()["cause"].asString().starts_with(
        "scripts/start-stop-status could not be given the account that conf/privilege names"))
        << unprivileged.GetError();
    // The same broken file that gave 313 does not keep an uninstall from stopping the package.
    EXPECT_TRUE(Succeeded(Control("demo", false, kTypeUninstall)));
    // And only to stop it: a start would leave it running as root.
    EXPECT_EQ(Control("demo", true, kTypeUpgrade).GetErrorCode(), 272);
    // The refused prestop left no entry and the one without an account did not run, so the single
    // prestop and stop belong to the uninstall. No second start follows, which shows that the
    // upgrade's start was turned down before its script ran.
    EXPECT_EQ(TakeControlJournal(), (Strings{"start demo", "prestop demo", "stop demo"}));
}

TEST(StartStop, RestartsOnceAPackageThatDiedUnderItsUnit)
{
    // While /run/dead exists, status reports base as not running although its unit is still
    // active, which is the state of a daemon that died.
    PlaceWithUnits(Controlled("base", "[ $1 != status -o ! -e /run/dead ] || exit 3"));
    PlaceWithUnits(Controlled("top").Info("install_dep_packages", "base"));
    PlaceWithUnits(Controlled("mute", "[ $1 != status ] || exit 3"));
    ASSERT_TRUE(Succeeded(Start("top")));
    TakeControlJournal();

    WriteFile("/run/dead", "");
    EXPECT_TRUE(Succeeded(Start("base")));
    // The start becomes a stop and a start, with the dependent top taken down first and brought
    // back last. /run/dead is still there afterwards, so status goes on reporting a dead package,
    // yet there is only one round.
    EXPECT_EQ(TakeControlJournal(), (Strings{"stop top", "stop base", "start base", "start top"}));

    // A status that cannot be read is abnormal too, though the package counts as stopped.
    Shell("printf '#!/absent' >/var/packages/mute/scripts/start-stop-status");
    const OperationContext mute = Start("mute");
    EXPECT_EQ(mute.GetErrorCode(), 272);
    EXPECT_TRUE(
        mute.GetErrorDescription().starts_with("failed to start abnormal package, pkg=[mute] reason=["));
}

TEST(StartStop, BringsBackWhatAMissingDependencyHeldUp)
{
    PlaceDiamond();
    for (const char* name : {"left", "right"}) {
        // Skipping the dependency order starts the package while base is down. The start fails,
        // and the marker that holds the package for later may appear after the call has returned,
        // hence the wait.
        EXPECT_EQ(Start(name, {.skipDependencyOrder = true}).GetErrorCode(), 272);
        ASSERT_TRUE(WaitUntil([&] { return HasMarker(name, "stoppedByDepLimit"); }));
    }

    EXPECT_TRUE(Succeeded(Start("base")));

    // The failed attempts left no entry, so the scripts of left and right did not run until base
    // was up. The notice lists them in the order in which they came back.
    EXPECT_EQ(TakeControlJournal(), (Strings{"start base", "start right", "start left"}));
    EXPECT_FALSE(HasMarker("left", "stoppedByDepLimit"));
    EXPECT_EQ(ToolCalls("quorqvxnotify"),
              (std::vector<Strings>{{"-c", "QUOR.QNK.PkgManApp.Instance", "@administrators",
                                     "PkgMgr_StartStoppedByDepLimit",
                                     R"({"%PKG_NAME%":"Base","%STARTED_PKGS%":"Right, Left"})"}}));
}

TEST(StartStop, StartsTheEnabledOwnersOfAShareOnceItIsMounted)
{
    for (const std::string name : {"enabled", "disabled"}) {
        // Gives each package a share of its own on which it depends strongly, for instance
        // media-enabled for the package enabled.
        const std::string shares = R"([{"name": "media-)" + name + R"(", "strong-dependence": true}])";
        Shell("quorpkg install " + Controlled(name, FailOn("start"))
                                       .Conf("resource", R"({"data-share": {"shares": )" + shares + "}}")
                                       .Pack());
    }
    WriteFile("/run/fail", "");
    // Both starts must fail, which the "!" turns into success so that the chain goes on to remove
    // the switch. That leaves two stopped packages, of which one is enabled.
    Shell("systemctl enable pkgctl-enabled && ! systemctl start pkgctl-enabled pkgctl-disabled && rm "
          "/run/fail");
    const auto mount = [](const char* data) {
        Modules::getPackageEventService().emit(kEventShareMount, J(data));
    };

    // A share name that is not a string is ignored, and a mount of the disabled package's share
    // starts nothing.
    mount(R"({"shareName": 7})");
    mount(R"({"shareName": "media-disabled"})");
    EXPECT_EQ(TakeControlJournal(), Strings{});

    mount(R"({"shareName": "media-enabled"})");
    EXPECT_EQ(TakeControlJournal(), Strings{"start enabled"});
}

TEST(StartStop, StopsTheRunningPackagesThatMatch)
{
    PlaceDiamond();
    PlaceWithUnits(Controlled("idle"));
    ASSERT_TRUE(Succeeded(Start("top")));
    TakeControlJournal();
    DepPkgVector constraints;
    // The placed packages are older than 2.0, so the constraint on left matches and the one on
    // right does not. The one on idle matches any version, but idle is not running, so there is
    // nothing to stop.
    constraints.pushDepPkg("left", "2.0", PKG_VERSION_LT);
    constraints.pushDepPkg("right", "2.0", PKG_VERSION_GE);
    constraints.pushDepPkg("idle", "", PKG_VERSION_ANY);

    OperationContext context;
    EXPECT_TRUE(Modules::getPackageStartStopService().StopMatchedPackages("", "enu", constraints, kTypeNone,
                                                                          {}, context));

    // Top goes down although no constraint names it, because it needs left; right and base keep
    // running. The type kTypeNone leaves left enabled.
    EXPECT_EQ(TakeControlJournal(), (Strings{"stop top", "stop left"}));
    EXPECT_TRUE(IsPackageEnabled("left"));
}

TEST(StartStop, ReloadsTheWebServerWithoutKeepingItFromStopping)
{
    // Each reload adds one empty line to the file, so the number of line breaks is the number of
    // reloads.
    WriteService("nginx", "ExecReload=/bin/sh -c 'echo >>/run/reloads'");
    PlaceWithUnits(Controlled("site").Info("startstop_restart_services", "nginx.service"));
    Shell("systemctl daemon-reload && systemctl start nginx");

    EXPECT_TRUE(Succeeded(Start("site")));
    EXPECT_TRUE(Succeeded(Stop("site")));
    EXPECT_TRUE(Succeeded(Control("site", true, kTypeNone)));
    // Three operations, three reloads: the start, the stop, and the start of type kTypeNone.
    EXPECT_EQ(ReadText("/run/reloads"), "\n\n\n");

    // The site is still running here and goes down along with the web server. Its wish to have
    // nginx reloaded must not hold up or undo that stop.
    Shell("systemctl stop nginx");
    EXPECT_EQ(UnitProperty("nginx", "ActiveState"), "inactive");
    EXPECT_FALSE(IsPackageActive("site"));
}

TEST(StartStop, MakesThePackageFolderReachableAgain)
{
    PlaceWithUnits(Controlled("demo"));
    // With mode 700 only the owner can enter the folder that holds the packages, so scripts under
    // their own accounts could not reach their files. A start has to restore 0755.
    Shell("chmod 700 /volume1/@appstore");

    EXPECT_TRUE(Succeeded(Start("demo")));
    EXPECT_EQ(ModeOf("/volume1/@appstore"), 0755U);
}

} // namespace
} // namespace test
