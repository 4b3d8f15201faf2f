#pragma once

#include "quorpkg/export.h"

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QUORPackageCore {

/// Times the phases of an operation.
class QUORPKG_API Tracer {
public:
    virtual ~Tracer();

    /// Ends the running phase and begins the one named.
    virtual void Probe(const std::string& tracepoint) = 0;
    /// Takes over the phases of a trace that another process collected.
    virtual void Append(Json::Value& trace) = 0;
    /// {"tracepoints": [{"tracepoint", "elapsed_ms"}, ...], "total_elapsed_ms"}; {} when tracing is off.
    virtual Json::Value Collect() = 0;
};

/// The tracer while tracing is off: it measures nothing.
class QUORPKG_API NopTracer : public Tracer {
public:
    ~NopTracer() override;
    void Probe(const std::string& tracepoint) override;
    void Append(Json::Value& trace) override;
    Json::Value Collect() override;
};

/// The tracer while tracing is on: each phase lasts from its probe to the next.
class QUORPKG_API ElapsedTimeTracer : public Tracer {
public:
    ElapsedTimeTracer();
    ~ElapsedTimeTracer() override;

    void Probe(const std::string& tracepoint) override;
    void Append(Json::Value& trace) override;
    Json::Value Collect() override;

private:
    using Clock = std::chrono::steady_clock;

    /// Ends the running phase and begins the one named.
    void OnProbe(const std::string& tracepoint);

    std::vector<std::pair<std::string, std::int64_t>> tracepoints_; ///< name and elapsed microseconds
    Clock::time_point start_;
    Clock::time_point lastProbe_;
};

/// This process's tracer; never null. It measures when tracing was on as the library was loaded.
extern QUORPKG_API std::unique_ptr<Tracer> gTracer;

QUORPKG_API bool IsTraceEnabled();
/// Switches tracing on, with a fresh trace, for this process and for those that start later.
QUORPKG_API bool EnableTrace();
/// Switches it off likewise. False when it was not on.
QUORPKG_API bool DisableTrace();

} // namespace QUORPackageCore
