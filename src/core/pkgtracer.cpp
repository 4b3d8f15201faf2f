#include "quorpkg/tracer.h"

#include "core/step_progress.h"
#include "quorpkg/files.h"
#include "util/json.h"

#include <quor/file.h>

#include <unistd.h>

namespace QUORPackageCore {
namespace {

constexpr char kTraceFlagPath[] = "/var/run/quorpkg/runtime_trace_enabled";

using Clock = std::chrono::steady_clock;

std::int64_t MillisecondsSince(Clock::time_point then)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count();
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

ElapsedTimeTracer::ElapsedTimeTracer() : start_(Clock::now()), lastProbe_(start_) {}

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
    for (const Json::Value& tracepoint : tracepoints) {
        tracepoints_.emplace_back(util::ConvertMember(tracepoint, "tracepoint", util::AsString, "unknown"),
                                  util::ConvertMember(tracepoint, "elapsed_ms", util::AsInt64, 0));
    }
    lastProbe_ = Clock::now();
}

Json::Value ElapsedTimeTracer::Collect()
{
    // A probe is what ends the running phase; this one begins none.
    OnProbe("not_used");
    tracepoints_.pop_back();

    Json::Value trace;
    trace["tracepoints"] = Json::arrayValue;
    for (const auto& [name, elapsedMs] : tracepoints_) {
        Json::Value& tracepoint = trace["tracepoints"].append(Json::objectValue);
        tracepoint["tracepoint"] = name;
        tracepoint["elapsed_ms"] = static_cast<double>(elapsedMs);
    }
    trace["total_elapsed_ms"] = static_cast<double>(MillisecondsSince(start_));
    return trace;
}

void ElapsedTimeTracer::OnProbe(const std::string& tracepoint)
{
    if (!tracepoints_.empty()) {
        tracepoints_.back().second = MillisecondsSince(lastProbe_);
    }
    tracepoints_.emplace_back(tracepoint, 0);
    lastProbe_ = Clock::now();
}

std::unique_ptr<Tracer> gTracer = MakeTracer(IsTraceEnabled());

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
