#include "quorpkg/tracer.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <thread>

namespace test {
namespace {

using namespace QUORPackageCore;

TEST(Tracer, MeasuresOnlyWhileItIsSwitchedOn)
{
    gTracer->Probe("unseen");
    EXPECT_EQ(gTracer->Collect(), J("{}"));
    EXPECT_FALSE(DisableTrace());

    ASSERT_TRUE(EnableTrace());
    gTracer->Probe("dropped by the next switch");
    ASSERT_TRUE(EnableTrace());
    EXPECT_TRUE(IsTraceEnabled());
    EXPECT_EQ(gTracer->Collect()["tracepoints"], J("[]"));

    ASSERT_TRUE(DisableTrace());
    EXPECT_FALSE(IsTraceEnabled());
    EXPECT_EQ(gTracer->Collect(), J("{}"));
}

TEST(Tracer, AProcessThatStartsWhileItIsOnLogsItsPhases)
{
    ASSERT_TRUE(EnableTrace());
    SystemLog log;
    TryShell("quorpkg install " + TestPackage("demo").Pack());
    EXPECT_TRUE(log.Contains(R"("tracepoint":"pkg.install.prepare_fhs")")) << log.Text();
}

TEST(Tracer, TimesEachPhaseAndTakesOverThoseOfAnotherProcess)
{
    ASSERT_TRUE(EnableTrace());
    gTracer->Append(Mutable(J(R"({"tracepoints": [{"tracepoint": "without a total"}]})")));
    gTracer->Append(Mutable(J(R"({"total_elapsed_ms": 1, "tracepoints":
        [{"tracepoint": "x", "elapsed_ms": 12.9}, {"tracepoint": [], "elapsed_ms": 1e30}, 7]})")));
    gTracer->Probe("own");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const Json::Value trace = gTracer->Collect();
    const Json::Value& phases = trace["tracepoints"];
    ASSERT_EQ(phases.size(), 4U);
    EXPECT_EQ(phases[0], J(R"({"tracepoint": "x", "elapsed_ms": 12.0})"));
    EXPECT_EQ(phases[1], J(R"({"tracepoint": "unknown", "elapsed_ms": 0.0})"));
    EXPECT_EQ(phases[3]["tracepoint"], "own");
    EXPECT_GE(phases[3]["elapsed_ms"].asDouble(), 20);
    EXPECT_GE(trace["total_elapsed_ms"], phases[3]["elapsed_ms"]);
}

} // namespace
} // namespace test
