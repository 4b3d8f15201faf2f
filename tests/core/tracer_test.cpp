#include "quorpkg/operation.h"
#include "quorpkg/tracer.h"
#include "support/package.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
    EXPECT_EQ(Each(gTracer->Collect()["tracepoints"], "tracepoint"), Strings{"pkg.begin"});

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

// The traces that the log holds, one for each operation that ended.
std::vector<Json::Value> LoggedTraces(const std::string& text)
{
    constexpr std::string_view kMark = R"({"analysis":)";
    std::vector<Json::Value> traces;
    for (const std::string& line : util::Tokenize(text, "\n")) {
        if (const std::size_t at = line.find(kMark); at != std::string::npos) {
            traces.push_back(J(line.substr(at))["analysis"]);
        }
    }
    return traces;
}

TEST(Tracer, EachCallOfAHostIsTimedFromItsEntryAlone)
{
    ASSERT_TRUE(EnableTrace());
    // Time that the host spent before its calls is none of theirs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SystemLog log;
    const std::vector<std::string> archives = {TestPackage("first").Pack(), TestPackage("second").Pack()};
    const auto entry = std::chrono::steady_clock::now();
    const auto batch = QUORPackageOperation::InstallPackagesFromQbx(archives, false, "job");
    const double call =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - entry).count();
    ASSERT_FALSE(batch->HasError()) << batch->GetData();

    const std::vector<Json::Value> traces = LoggedTraces(log.Text());
    ASSERT_EQ(traces.size(), 2U) << log.Text();
    for (const Json::Value& trace : traces) {
        const Strings phases = Each(trace["tracepoints"], "tracepoint");
        EXPECT_EQ(phases.front(), "pkg.begin");
        EXPECT_EQ(std::ranges::count(phases, "pkg.install.prepare_fhs"), 1) << trace;
        double sum = 0;
        for (const Json::Value& phase : trace["tracepoints"]) {
            sum += phase["elapsed_ms"].asDouble();
        }
        EXPECT_LE(trace["total_elapsed_ms"].asDouble(), call) << trace;
        EXPECT_NEAR(sum, trace["total_elapsed_ms"].asDouble(), 0.001 * static_cast<double>(phases.size()))
            << trace;
    }
    // Together they are no longer than the call, which a trace that counted the sleep would be.
    EXPECT_LE(traces.front()["total_elapsed_ms"].asDouble() + traces.back()["total_elapsed_ms"].asDouble(),
              call);
    // Reading both archives, which runs the archive tool on each, is the first install's opening phase.
    EXPECT_GT(traces.front()["tracepoints"][0]["elapsed_ms"].asDouble(), 1) << traces.front();
}

TEST(Tracer, TimesEachPhaseAndTakesOverThoseOfAnotherProcess)
{
    ASSERT_TRUE(EnableTrace());
    gTracer->Append(Mutable(J(R"({"tracepoints": [{"tracepoint": "without a total"}]})")));
    gTracer->Append(Mutable(J(R"({"total_elapsed_ms": 1, "tracepoints":
        [{"tracepoint": [], "elapsed_ms": 1e30}, 7, {"tracepoint": "x", "elapsed_ms": 12.9}]})")));
    // Still the phase that ran when they came in.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gTracer->Probe("own");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const Json::Value trace = gTracer->Collect();
    const Json::Value& phases = trace["tracepoints"];
    EXPECT_EQ(Each(phases, "tracepoint"),
              (Strings{"pkg.begin", "unknown", "unknown", "x", "pkg.begin", "own"}));
    EXPECT_EQ(phases[1], J(R"({"tracepoint": "unknown", "elapsed_ms": 0.0})"));
    EXPECT_EQ(phases[3], J(R"({"tracepoint": "x", "elapsed_ms": 12.9})"));
    EXPECT_GE(phases[4]["elapsed_ms"].asDouble(), 20);
    EXPECT_GE(phases[5]["elapsed_ms"].asDouble(), 20);
    EXPECT_NEAR(trace["total_elapsed_ms"].asDouble(),
                phases[0]["elapsed_ms"].asDouble() + phases[4]["elapsed_ms"].asDouble() +
                    phases[5]["elapsed_ms"].asDouble(),
                0.003);
}

TEST(Tracer, CountsWhatCameBeforeTheFirstProbeToTheMicrosecond)
{
    ASSERT_TRUE(EnableTrace());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gTracer->Probe("first");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const Json::Value trace = gTracer->Collect();
    const Json::Value& phases = trace["tracepoints"];
    ASSERT_EQ(Each(phases, "tracepoint"), (Strings{"pkg.begin", "first"}));
    const double before = phases[0]["elapsed_ms"].asDouble();
    const double after = phases[1]["elapsed_ms"].asDouble();
    EXPECT_GE(before, 20);
    EXPECT_GE(after, 5);
    EXPECT_NEAR(before + after, trace["total_elapsed_ms"].asDouble(), 0.002);
    // Whole milliseconds all three would be a chance of one in a billion.
    const auto whole = [](double ms) { return ms == std::floor(ms); };
    EXPECT_FALSE(whole(before) && whole(after) && whole(trace["total_elapsed_ms"].asDouble())) << trace;
}

} // namespace
} // namespace test
