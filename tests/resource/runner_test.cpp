#include "providers.h"
#include "support/processes.h"
#include "support/resources.h"

#include <quor/error.h>
#include <quor/process_runner.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {
namespace {

using namespace QUORPackageTool;

const std::string kRequest = "/var/packages/demo/conf/resource";
const std::string kRecord = kRequest + ".own";

// The package demo, and probe workers of the types a, b and c that run at every timing.
class Runner : public testing::Test {
protected:
    Runner()
    {
        Provide("probes", {PluginRecord("a", "ff"), PluginRecord("b", "ff"), PluginRecord("c", "ff")});
        TestPackage("demo")
            .Conf("privilege", R"({"username": "web", "defaults": {"run-as": "system"}})")
            .Place();
        info.package = "demo";
    }

    static void Request(const std::string& json)
    {
        WriteFile(kRequest, json);
        unlink("/tmp/steps");
        ForgetCachedConf();
    }

    // Requests all three, with these further members for b.
    static void RequestThree(const std::string& forB)
    {
        Request(R"({"a": {"name": "a"}, "c": {"name": "c"}, "b": {"name": "b", )" + forB + "}}");
    }

    static Strings Steps() { return ReadLines("/tmp/steps"); }

    bool Acquire(TIMING timing = TIMING_STARTUP, const Json::Value* variables = nullptr)
    {
        return Resource::Acquire(timing, info, kTypeUpgrade, resp, variables);
    }

    bool Release() { return Resource::Release(TIMING_HALT, info, kTypeStop, resp); }

    PackageInfo info;
    QUOR::PkgUtils::WorkerResp resp;
};

TEST_F(Runner, AcquiresInOrderAndReleasesInReverse)
{
    RequestThree(R"("acquire": 2)");
    WriteFile(kRecord, R"({"other": [1]})");
    SystemLog log;

    EXPECT_TRUE(Acquire());
    EXPECT_TRUE(Release());

    EXPECT_EQ(Steps(),
              (Strings{"acquire a", "acquire b", "acquire c", "release c", "release b", "release a"}));
    EXPECT_EQ(ReadLines("/tmp/freed").size(), 6U);
    EXPECT_EQ(ReadJson(kRecord)["other"], J("[1]"));
    EXPECT_EQ(ModeOf(kRecord), 0600U);
    EXPECT_TRUE(log.Contains("QUORPKG: Acquire b for demo when 0x0002 (done)"));
    EXPECT_TRUE(log.Contains("QUORPKG: Release a for demo when 0x0010 (ready)"));
}

TEST_F(Runner, RollsBackFromTheFailedWorkerExceptAtPostinst)
{
    for (const char* failure :
         {R"("acquire": 1, "rollback": 1)", R"("acquire": "throw", "rollback": "throw")"}) {
        SCOPED_TRACE(failure);
        RequestThree(failure);
        EXPECT_FALSE(Acquire(TIMING_PREINST));
        EXPECT_EQ(Steps(), (Strings{"acquire a", "acquire b", "rollback b", "rollback a"}));
        EXPECT_EQ(ReadJson(kRecord)["a"]["last"], "rollback");

        RequestThree(failure);
        EXPECT_FALSE(Acquire(TIMING_POSTINST));
        EXPECT_EQ(Steps(), (Strings{"acquire a", "acquire b"}));
        EXPECT_EQ(ReadJson(kRecord)["a"]["last"], "acquire");
    }
}

// Each type's own library runs, not the first one loaded: x's acquire gives 2, y's fails and z's is never
// run.
TEST_F(Runner, RunsTheWorkerOfEachTypesOwnLibrary)
{
    Provide("letters", {PluginRecord("x", "0x13", LETTERED_X), PluginRecord("y", "0x13", LETTERED_Y),
                        PluginRecord("z", "0x13", LETTERED_Z)});
    for (const auto& [timing, steps] : {std::pair{TIMING_PREINST, Strings{"Ax", "Ay", "Ry", "Rx"}},
                                        std::pair{TIMING_POSTINST, Strings{"Ax", "Ay"}}}) {
        SCOPED_TRACE(timing);
        unlink(kRecord.c_str());
        Request(R"({"x": {}, "y": {}, "z": {}})");
        EXPECT_FALSE(Acquire(timing));
        EXPECT_EQ(Steps(), steps);
        EXPECT_EQ(ReadJson(kRecord).getMemberNames(), Strings({"x", "y"}));
    }
}

TEST_F(Runner, ReleasesTheRestAfterAFailure)
{
    RequestThree(R"("release": "throw")");
    EXPECT_FALSE(Release());
    EXPECT_EQ(Steps(), (Strings{"release c", "release b", "release a"}));
    EXPECT_EQ(ReadJson(kRecord)["a"]["last"], "release");
}

TEST_F(Runner, AWorkerThatCannotBeLoadedStopsAnAcquireButNotARelease)
{
    Provide("gone", {PluginRecord("b", "ff", "/nowhere.so")});
    Request(R"({"a": {"name": "a"}, "b": {"name": "b"}})");
    EXPECT_FALSE(Acquire());
    EXPECT_FALSE(Release());
    EXPECT_EQ(Steps(), (Strings{"release b", "release a"}));
}

TEST_F(Runner, SurvivesAWorkerThatDies)
{
    RequestThree(R"("acquire": "die")");
    EXPECT_FALSE(Acquire());
}

// The child that runs the workers is reaped, also one that dies at their work.
TEST_F(Runner, LeavesNoChildUnreaped)
{
    const auto noChildLeft = [] {
        siginfo_t info{};
        return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
    };
    for (const auto& [forB, acquires] :
         {std::pair{R"("acquire": 0)", true}, {R"("acquire": "die")", false}}) {
        SCOPED_TRACE(forB);
        RequestThree(forB);
        EXPECT_EQ(Acquire(), acquires);
        EXPECT_TRUE(WaitUntil(noChildLeft));
    }
}

// Where the host ignores SIGCHLD, the kernel reaps the child before anyone can ask how it ended: its word
// still tells.
TEST_F(Runner, TellsHowTheWorkersDidWhereTheHostIgnoresItsChildren)
{
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGCHLD, &ignored, &before), 0);
    for (const auto& [forB, acquires] :
         {std::pair{R"("acquire": 0)", true}, {R"("acquire": 1)", false}, {R"("acquire": "die")", false}}) {
        SCOPED_TRACE(forB);
        RequestThree(forB);
        EXPECT_EQ(Acquire(), acquires);
    }
    sigaction(SIGCHLD, &before, nullptr);
}

TEST_F(Runner, TellsWorkersAboutThePackageAndFillsInVariables)
{
    Request(R"({"a": {"name": "{{who}}", "unknown": "{{what}}"}})");
    const Json::Value variables = J(R"({"who": "me"})");
    ASSERT_TRUE(Acquire(TIMING_ENABLE, &variables));
    EXPECT_EQ(ReadJson(kRecord)["a"], J(R"({"last": "acquire", "request": {"name": "me"}, "info": {
        "package": "demo", "user": "web", "group": "demo", "run-as": 2, "kind": 2, "timing": 4,
        "root": "/var/packages/demo/target"}})"));
}

TEST_F(Runner, WorksInAnUnpackedArchive)
{
    WriteFile("/tmp/unpacked/conf/resource", R"({"a": {}})");
    ASSERT_TRUE(Resource::Acquire(TIMING_PREINST, info, kTypeInstall, resp, nullptr, "/tmp/unpacked"));
    const Json::Value seen = ReadJson("/tmp/unpacked/conf/resource.own")["a"]["info"];
    EXPECT_EQ(seen["root"], "/tmp/unpacked/package");
    EXPECT_EQ(seen["user"], "");
    EXPECT_FALSE(Exists(kRecord));
}

TEST_F(Runner, BringsTheAnswersOfWorkersBackFromTheChild)
{
    Request(R"({"a": {"say": "100%s"}, "b": {"say": "two\nlines", "acquire": 1}})");
    EXPECT_FALSE(Acquire());
    EXPECT_EQ(resp.GetErrJsonArray(), J(R"([{"key": "probe:says", "message": "100%s"},
                                            {"key": "probe:says", "message": "two\nlines"}])"));
    QUORUtils::ProcessRunner script("/usr/bin/printenv", {"printenv", "PROBE_SAYS"});
    ASSERT_TRUE(resp.DumpEnv(script));
    script.run(QUORUtils::ProcessRunner::Output::kCapture);
    EXPECT_EQ(script.getCapturedOutput(), "two\nlines\n");
}

TEST_F(Runner, RunsNoWorkerForAnEmptyOrMalformedRequest)
{
    const struct {
        const char* request;
        bool succeeds;
        bool recorded;
    } cases[] = {{"{}", true, false},
                 {"{", false, false},
                 {R"(["a"])", false, false},
                 {R"({"a": 5, "unknown": {}})", true, true}};
    for (const auto& [request, succeeds, recorded] : cases) {
        SCOPED_TRACE(request);
        Request(request);
        EXPECT_EQ(Acquire(), succeeds);
        EXPECT_EQ(Release(), succeeds);
        EXPECT_EQ(Steps(), Strings{});
        EXPECT_EQ(Exists(kRecord), recorded);
    }
}

// Counts the forks of this process, as the child that runs workers is one.
int g_forks = 0;

TEST_F(Runner, StartsAChildOnlyForATimingAtWhichAWorkerActs)
{
    static const int registered = pthread_atfork([] { ++g_forks; }, nullptr, nullptr);
    ASSERT_EQ(registered, 0);
    // systemd-unit acquires at postinst; the probes, at every timing.
    const struct {
        const char* request;
        const char* record;
        TIMING timing;
        int forks;
        Strings steps;
    } cases[] = {
        {R"({"systemd-unit": {}})", "{}", TIMING_PREINST, 0, {}},
        {R"({"systemd-unit": {}, "a": 5})", "{}", TIMING_ENABLE, 0, {}},
        {R"({"systemd-unit": {}, "a": {"name": "a"}})", "{}", TIMING_PREINST, 1, {"acquire a"}},
        // What an upgrade no longer names is given back at the timing that acquired it, with no request.
        {R"({"systemd-unit": {}})", R"({"a": {}})", TIMING_PREINST, 1, {"release "}},
    };
    for (const auto& [request, record, timing, forks, steps] : cases) {
        SCOPED_TRACE(request + std::string(" ") + record);
        Request(request);
        WriteFile(kRecord, record);
        const int before = g_forks;
        EXPECT_TRUE(Acquire(timing));
        EXPECT_EQ(g_forks - before, forks);
        EXPECT_EQ(Steps(), steps);
        // The record is written as the child would have written it.
        EXPECT_TRUE(ReadJson(kRecord).isObject());
    }
}

TEST_F(Runner, RefusesBadVariablesNamesAndPrivileges)
{
    Request(R"({"a": {}})");
    const Json::Value null;
    EXPECT_FALSE(Acquire(TIMING_STARTUP, &null));
    info.package = "../packages/demo";
    EXPECT_FALSE(Acquire());
    info.package = "demo";
    WriteFile("/var/packages/demo/conf/privilege", "{");
    ForgetCachedConf();
    EXPECT_FALSE(Acquire());
    EXPECT_FALSE(Exists(kRecord));
}

TEST_F(Runner, StartsADamagedRecordAnew)
{
    Request(R"({"a": {}})");
    for (const char* record : {"[1]", "{"}) {
        WriteFile(kRecord, record);
        EXPECT_TRUE(Release());
        EXPECT_EQ(ReadJson(kRecord), J(R"({"a": {"last": "release"}})"));
    }
}

TEST_F(Runner, UpdatesOneTypeFromTheRequestOnDisk)
{
    RequestThree(R"("old": true)");
    ASSERT_TRUE(Acquire());
    const std::string changed = R"({"a": {}, "b": {"name": "new"}})";
    WriteFile(kRequest, changed);
    unlink("/tmp/steps");

    EXPECT_TRUE(Resource::Update(info, "b", J("[7]"), resp));
    EXPECT_TRUE(Resource::Update(info, "c", {}, resp));

    EXPECT_EQ(Steps(), (Strings{"release new", "acquire new"}));
    const Json::Value own = ReadJson(kRecord)["b"];
    EXPECT_EQ(own["request"], J(R"({"name": "new", "@helper-args": [7]})"));
    EXPECT_EQ(own["info"]["timing"], 0x100);
    EXPECT_EQ(ReadText(kRequest), changed);
}

TEST_F(Runner, AFailedUpdateLeavesTheRecord)
{
    Provide("rival", {PluginRecord("video-driver", "ff")});
    Request(R"({"a": {"acquire": 1}, "b": 5, "c": {}, "video-driver": {}})");
    for (const char* id : {"a", "b", "unknown", "video-driver"}) {
        EXPECT_FALSE(Resource::Update(info, id, {}, resp)) << id;
    }
    EXPECT_EQ(QLIBCErrGet(), CoreError::kNotApplicable);
    EXPECT_FALSE(Exists(kRecord));

    WriteFile(kRecord, "{");
    QLIBC_SET_ERROR(CoreError::kFileNotFound);
    EXPECT_FALSE(Resource::Update(info, "c", {}, resp));
    EXPECT_EQ(ReadText(kRecord), "{");
}

} // namespace
} // namespace test
