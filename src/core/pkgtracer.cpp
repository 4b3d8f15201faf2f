#include "quorpkg/tracer.h"

#include "core/step_progress.h"
#include "core/tracing.h"
#include "quorpkg/files.h"
#include "util/json.h"

#include <quor/file.h>

#include <cmath>
#include <unistd.h>

namespace QUORPackageCore {
namespace {

constexpr char kTraceFlagPath[] = "/var/run/quorpkg/runtime_trace_enabled";

using Clock = std::chrono::steady_clock;

// What the call did before its first probe.
constexpr char kOpeningPhase[] = "pkg.begin";
constexpr double kMicrosecondsPerMillisecond = 1000;
// A phase of another process's trace that lasted longer than this is nonsense, and counts as none.
constexpr double kLongestPhaseMs = 1e12;

std::int64_t MicrosecondsBetween(Clock::time_point then, Clock::time_point now)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(now - then).count();
}

double Milliseconds(std::int64_t microseconds)
{
    return static_cast<double>(microseconds) / kMicrosecondsPerMillisecond;
}

std::int64_t MicrosecondsOf(const Json::Value& tracepoint)
{
    const double ms = util::ConvertMember(tracepoint, "elapsed_ms", util::AsDouble, 0.0);
    return std::isfinite(ms) && ms >= 0 && ms <= kLongestPhaseMs
               ? std::llround(ms * kMicrosecondsPerMillisecond)
               : 0;
}

std::unique_ptr<Tracer> MakeTracer(bool enabled)
{
    if (enabled) {
        return std::make_unique<ElapsedTimeTracer>();
    }
    return std::make_unique<NopTracer>();
}

} // namespace

// The phases that the tracer marks are also what the readers of a batch's progress see.
void NopTracer::Probe(const std::string& tracepoint)
{
    StepProgress::AtProbe(tracepoint);
}

void NopTracer::Append(Json::Value& /*trace*/) {}

Json::Value NopTracer::Collect()
{
    return Json::objectValue;
}

// The last phase is the running one.
ElapsedTimeTracer::ElapsedTimeTracer()
    : tracepoints_{{kOpeningPhase, 0}}, start_(Clock::now()), lastProbe_(start_)
{
}

void ElapsedTimeTracer::Probe(const std::string& tracepoint)
{
    StepProgress::AtProbe(tracepoint);
    OnProbe(tracepoint);
}

void ElapsedTimeTracer::Append(Json::Value& trace)
{
    const Json::Value& tracepoints = util::Member(trace, "tracepoints");
    if (!tracepoints.isArray() || !util::Member(trace, "total_elapsed_ms").isNumeric()) {
        return;
    }
    // They come in where they ended, within the running phase, which goes on after them.
    const std::string running = tracepoints_.back().first;
    const Clock::time_point now = Clock::now();
    tracepoints_.back().second = MicrosecondsBetween(lastProbe_, now);
    lastProbe_ = now;
    for (const Json::Value& tracepoint : tracepoints) {
        tracepoints_.emplace_back(util::ConvertMember(tracepoint, "tracepoint", util::AsString, "unknown"),
                                  MicrosecondsOf(tracepoint));
    }
    tracepoints_.emplace_back(running, 0);
}

Json::Value ElapsedTimeTracer::Collect()
{
    // A probe is what ends the running phase; this one begins none.
    OnProbe("not_used");
    tracepoints_.pop_back();

    Json::Value trace;
    trace["tracepoints"] = Json::arrayValue;
    for (const auto& [name, elapsed] : tracepoints_) {
        Json::Value& tracepoint = trace["tracepoints"].append(Json::objectValue);
        tracepoint["tracepoint"] = name;
        tracepoint["elapsed_ms"] = Milliseconds(elapsed);
    }
    // The end of the last phase, so that the phases of this process, but not those taken over, add up to it,
    // to a microsecond each.
    trace["total_elapsed_ms"] = Milliseconds(MicrosecondsBetween(start_, lastProbe_));
    return trace;
}

void ElapsedTimeTracer::OnProbe(const std::string& tracepoint)
{
    const Clock::time_point now = Clock::now();
    tracepoints_.back().second = MicrosecondsBetween(lastProbe_, now);
    tracepoints_.emplace_back(tracepoint, 0);
    lastProbe_ = now;
}

std::unique_ptr<Tracer> gTracer = MakeTracer(IsTraceEnabled());

void BeginTrace()
{
    if (dynamic_cast<ElapsedTimeTracer*>(gTracer.get()) != nullptr) {
        gTracer = std::make_unique<ElapsedTimeTracer>();
    }
}

bool IsTraceEnabled()
{
    return IsFileExists(kTraceFlagPath);
}

bool EnableTrace()
{
    if (!MakeDirectoryForFile(kTraceFlagPath, 0755) || QLIBCFileTouch(kTraceFlagPath) != 0) {
        return false;
    }
    gTracer = MakeTracer(true);
    return true;
}

bool DisableTrace()
{
    if (unlink(kTraceFlagPath) != 0) {
        return false;
    }
    gTracer = MakeTracer(false);
    return true;
}

} // namespace QUORPackageCore
