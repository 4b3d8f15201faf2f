#include "quorpkg/tracer.h"

#include "quorpkg/files.h"
#include "util/json.h"

#include <quor/file.h>

#include <chrono>
#include <cstdint>
#include <unistd.h>
#include <vector>

namespace QUORPackageCore {
namespace {

constexpr char kTraceFlagPath[] = "/var/run/quorpkg/runtime_trace_enabled";

class NopTracer : public Tracer {
public:
    void Probe(const std::string&) override {}
    void Append(const Json::Value&) override {}
    Json::Value Collect() override { return Json::objectValue; }
};

class ElapsedTimeTracer : public Tracer {
public:
    void Probe(const std::string& tracepoint) override { OnProbe(tracepoint); }

    void Append(const Json::Value& trace) override
    {
        const Json::Value& tracepoints = util::Member(trace, "tracepoints");
        if (!tracepoints.isArray() || !util::Member(trace, "total_elapsed_ms").isNumeric()) {
            return;
        }
        for (const Json::Value& tracepoint : tracepoints) {
            tracepoints_.push_back({util::ConvertMember(tracepoint, "tracepoint", util::AsString, "unknown"),
                                    util::ConvertMember(tracepoint, "elapsed_ms", util::AsInt64, 0)});
        }
        lastProbe_ = Clock::now();
    }

    Json::Value Collect() override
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

private:
    using Clock = std::chrono::steady_clock;

    struct Tracepoint {
        std::string name;
        std::int64_t elapsedMs;
    };

    static std::int64_t MillisecondsSince(Clock::time_point then)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count();
    }

    void OnProbe(const std::string& name)
    {
        if (!tracepoints_.empty()) {
            tracepoints_.back().elapsedMs = MillisecondsSince(lastProbe_);
        }
        tracepoints_.push_back({name, 0});
        lastProbe_ = Clock::now();
    }

    std::vector<Tracepoint> tracepoints_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastProbe_ = start_;
};

std::unique_ptr<Tracer> MakeTracer(bool enabled)
{
    if (enabled) {
        return std::make_unique<ElapsedTimeTracer>();
    }
    return std::make_unique<NopTracer>();
}

} // namespace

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
