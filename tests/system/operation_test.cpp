/*
 * Calls the QUORPackageOperation functions in the test process and compares their contexts and
 * answers with what the package scripts really did. The scripts append a line to a shared trail
 * file, and TakeTrail() reads and empties it, so an expectation covers the operations since the
 * last take. Setup made through the quorpkg command therefore has to be followed by a TakeTrail()
 * before the next expectation on the trail.
 */
#include "quorpkg/operation.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageOperation;

constexpr char kTrail[] = "/tmp/trail";

// "app" depends on "base". Both are installed and stopped, and their scripts leave a trail.
class Operations : public testing::Test {
protected:
    // A start of base leaves "start base START": the action, the package and the status that the
    // script was given. The case keeps other actions of the script out of the trail. In preuninst,
    // $keep is an answer given to the uninstall, so it is blank unless the caller passed one.
    static TestPackage Traced(const std::string& name)
    {
        return TestPackage(name)
            .Info("displayname", "The " + name)
            .Script(
                "start-stop-status",
                R"(case $1 in start | stop) echo "$1 $QUORPKG_PKGNAME $QUORPKG_PKG_STATUS" >>/tmp/trail;; esac)")
            .Script("preuninst", R"(echo "remove $QUORPKG_PKGNAME $keep $QUORPKG_USERNAME" >>/tmp/trail)");
    }

    void SetUp() override
    {
        // Made beforehand and writable for everyone, so that a script can append to it whichever
        // user it runs as.
        WriteFile(kTrail, "", 0666);
        // base runs while app, which names it as a dependency, is installed, and is stopped
        // afterwards, so each test begins with both stopped.
        Shell("quorpkg install " + Traced("base").Pack() + " && quorpkg start base && quorpkg install " +
              Traced("app").Info("install_dep_packages", "base").Info("beta", "yes").Pack() +
              " && quorpkg stop base");
        TakeTrail();
    }

    static Strings TakeTrail()
    {
        Strings lines = ReadLines(kTrail);
        // Truncated rather than deleted, which keeps the file's mode for the scripts that write
        // next.
        Shell(std::string(": >") + kTrail);
        return lines;
    }

    // A failure comes back as a list holding just the error's description. An empty list thus
    // means that the order was worked out and has no steps.
    static Strings OrderOf(const std::string& operation, const std::string& package)
    {
        Json::Value answer;
        OperationContext context;
        return GetOperationOrder("enu", {{package, "", operation}}, answer, context)
                   ? Each(answer["steps"], "pkg")
                   : Strings{context.GetErrorDescription()};
    }
};

TEST_F(Operations, ABatchStartsDependenciesFirstAndStopsThemLast)
{
    // The name that is not installed gets no result and no error here, although it fails with 263
    // when it is the whole batch.
    const auto started = StartPackages({"app", "base", "not_installed"}, "", "enu", "");
    EXPECT_FALSE(started->HasError()) << started->GetData();
    EXPECT_EQ(Each(started->GetData()["results"], "package"), (Strings{"base", "app"}));
    // The second argument can reach the scripts as their status: "install" on the start below
    // gives INSTALL, while "Install" on this stop still gives STOP. The empty batch after them
    // succeeds and leaves no line.
    EXPECT_FALSE(StopPackages({"app", "base"}, "Install", "enu", "")->HasError());
    EXPECT_FALSE(StartPackages({"base"}, "install", "enu", "")->HasError());
    EXPECT_FALSE(StopPackages({}, "", "enu", "")->HasError());
    EXPECT_EQ(TakeTrail(), (Strings{"start base START", "start app START", "stop app STOP", "stop base STOP",
                                    "start base INSTALL"}));
}

TEST_F(Operations, ABatchRefusesWhatWouldLeaveADependerWithoutItsDependency)
{
    // at() throws when a batch has no context, so an empty batch cannot pass for one without an
    // error.
    const auto errorOf = [](const auto& batch) { return batch->GetContexts().at(0).GetError(); };
    // The error names the dependency by its display name, "The base", not by its package name.
    EXPECT_EQ(errorOf(StartPackages({"app"}, "", "enu", "")),
              J(R"({"code": 316, "description": "dependent packages not started",
                    "uninstall_packages": {}, "unstart_packages": "The base"})"));
    EXPECT_EQ(errorOf(StartPackages({"not_installed"}, "", "enu", ""))["code"], 263);
    EXPECT_EQ(TakeTrail(), Strings{});

    Shell("quorpkg start app base");
    TakeTrail();
    EXPECT_EQ(errorOf(StopPackages({"base"}, "", "enu", "")),
              J(R"({"code": 317, "description": "dependent packages not stopped", "packages": "The app"})"));
    // Seen from /var/packages this path leads to the installed app, yet it is refused as a name
    // and app keeps running.
    EXPECT_EQ(errorOf(StopPackages({"../packages/app"}, "", "enu", ""))["code"], 263);
    EXPECT_EQ(TakeTrail(), Strings{});
}

// A package that is not installed is stopped and removed already, and cannot be started; a name that no
// package can have is refused. None of it touches what is installed.
TEST_F(Operations, APackageThatIsNotInstalledIsStoppedAndRemovedAlready)
{
    Json::Value none;
    const auto removed = UninstallPackage("not_installed", none, "enu", "");
    EXPECT_FALSE(removed->HasError()) << removed->GetData();
    const auto stopped = StopPackages({"not_installed"}, "", "enu", "");
    // The stop still reports a context for the package, one without an error, where the start
    // below reports 263.
    ASSERT_EQ(stopped->GetContexts().size(), 1U);
    EXPECT_FALSE(stopped->HasError());
    EXPECT_EQ(StartPackages({"not_installed"}, "", "enu", "")->GetContexts().at(0).GetErrorCode(), 263);

    // A wildcard, an empty name, a path and a leading space: each is refused before it could match
    // or reach an installed package.
    for (const char* name : {"*", "", "../base", " base"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(UninstallPackage(name, none, "enu", "")->GetErrorCode(), 263);
        EXPECT_EQ(StopPackages({name}, "", "enu", "")->GetContexts().at(0).GetErrorCode(), 263);
    }
    const auto started = StartPackages({"base", "base/..", "not_installed"}, "", "enu", "");
    EXPECT_TRUE(started->HasError());
    // An impossible name keeps its place in the results with an error, while the one that is
    // merely not installed is left out. base is started all the same.
    EXPECT_EQ(Each(started->GetData()["results"], "package"), (Strings{"base", "base/.."}));
    EXPECT_EQ(started->GetContexts().at(1).GetErrorCode(), 263);
    EXPECT_EQ(TakeTrail(), Strings{"start base START"});
    EXPECT_EQ(List("/var/packages"), (Strings{"app", "base"}));
}

TEST_F(Operations, OnePackageThatFailsItsCheckLeavesTheOthersOfTheBatchAlone)
{
    // solo depends on nothing, so only app, whose base is stopped, can fail the check.
    Shell("quorpkg install " + Traced("solo").Pack() + " && quorpkg stop solo");
    TakeTrail();
    const auto started = StartPackages({"app", "solo"}, "", "enu", "");
    EXPECT_TRUE(started->HasError());
    // The batch answers with the failure of the one that failed.
    EXPECT_EQ(started->GetError()["code"], 316) << started->GetData();
    EXPECT_EQ(started->GetError()["package"], "app");
    ASSERT_EQ(started->GetContexts().size(), 2U);
    for (OperationContext& context : started->GetContexts()) {
        SCOPED_TRACE(context.GetData().toStyledString());
        EXPECT_EQ(context.GetData("action"), "start");
        // The context is told by its package, so the order of the two does not matter: app has 316
        // and solo 0.
        EXPECT_EQ(context.GetErrorCode(), context.GetData("package") == "app" ? 316 : 0);
    }
    EXPECT_EQ(TakeTrail(), Strings{"start solo START"});

    // Now the running app needs base, so stopping base fails with 317 while solo stops.
    Shell("quorpkg start base app");
    TakeTrail();
    const auto stopped = StopPackages({"base", "solo"}, "", "enu", "");
    EXPECT_TRUE(stopped->HasError());
    ASSERT_EQ(stopped->GetContexts().size(), 2U);
    for (OperationContext& context : stopped->GetContexts()) {
        SCOPED_TRACE(context.GetData().toStyledString());
        EXPECT_EQ(context.GetData("action"), "stop");
        EXPECT_EQ(context.GetErrorCode(), context.GetData("package") == "base" ? 317 : 0);
    }
    EXPECT_EQ(TakeTrail(), Strings{"stop solo STOP"});
}

TEST_F(Operations, TheRemovalOfWhatIsNotInstalledTellsWhoAskedInWhichLanguage)
{
    Json::Value answers = J(R"({"keep": {"nested": [1]}})");
    const auto context = UninstallPackage("not_installed", answers, "ger", "alice");
    const Json::Value data = context->GetData();
    // The caller's answers are unchanged after the call, nested values included.
    EXPECT_EQ(answers, J(R"({"keep": {"nested": [1]}})"));
    // The first entry spells out its pair type, from which the type of the whole list is deduced;
    // the others are converted to it.
    for (const auto& [key, value] : {std::pair{"package", Json::Value("not_installed")},
                                     {"language", "ger"},
                                     {"username", "alice"},
                                     {"action", "uninstall"},
                                     {"stage", "uninstalled"},
                                     {"status", "non_installed"},
                                     {"beta", false},
                                     {"finished", true},
                                     {"success", true}}) {
        EXPECT_EQ(data[key], value) << key << " in " << data;
    }
    EXPECT_EQ(List("/var/packages"), (Strings{"app", "base"}));
}

TEST_F(Operations, TheOrderNamesWhatAnOperationWouldTouch)
{
    // A start puts the dependency first and an uninstall puts the depender first. The stop has no
    // steps, since base is not running.
    EXPECT_EQ(OrderOf("start", "app"), (Strings{"base", "app"}));
    EXPECT_EQ(OrderOf("stop", "base"), Strings{});
    EXPECT_EQ(OrderOf("uninstall", "base"), (Strings{"app", "base"}));
    EXPECT_EQ(OrderOf("Start", "app"), Strings{"only support start / stop / uninstall now"});

    // With base running, the order for app shrinks to app itself.
    Shell("quorpkg start base");
    Json::Value answer = J(R"({"earlier": 1})");
    OperationContext context;
    EXPECT_TRUE(GetOperationOrder("enu", {{"app", "", "start"}}, answer, context));
    // A request without operations fails and leaves the answer as the call before filled it, which
    // added its steps beside the earlier member.
    EXPECT_FALSE(GetOperationOrder("enu", {}, answer, context));
    EXPECT_EQ(
        answer,
        J(R"({"earlier": 1, "steps": [{"pkg": "app", "version": "1.0-1", "beta": true, "operation": "start"}]})"));
}

TEST_F(Operations, AnUninstallPassesOnTheAnswersTheLanguageAndTheUser)
{
    Json::Value none;
    // The dependency cannot be removed while app is installed, even though app is stopped.
    EXPECT_EQ(UninstallPackage("base", none, "enu", "")->GetErrorCode(), 268);

    Json::Value answers = J(R"({"keep": "data"})");
    const auto context = UninstallPackage("app", answers, "ger", "alice");
    EXPECT_FALSE(context->HasError()) << context->GetData();
    EXPECT_EQ(context->GetData("language"), "ger");
    // The answer "data" arrived as $keep and the user as $QUORPKG_USERNAME. There is no stop line,
    // because app was not running.
    EXPECT_EQ(TakeTrail(), Strings{"remove app data alice"});
    EXPECT_EQ(List("/var/packages"), Strings{"base"});
}

} // namespace
} // namespace test
