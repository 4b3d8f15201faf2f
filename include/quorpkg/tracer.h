#pragma once

#include "quorpkg/export.h"

#include <json/value.h>

#include <memory>
#include <string>

namespace QUORPackageCore {

/// Times the phases of an operation.
class QUORPKG_API Tracer {
public:
    virtual ~Tracer() = default;

    /// Ends the running phase and begins the one named.
    virtual void Probe(const std::string& tracepoint) = 0;
    /// Takes over the phases of a trace that another process collected.
    virtual void Append(const Json::Value& trace) = 0;
    /// {"tracepoints": [{"tracepoint", "elapsed_ms"}, ...], "total_elapsed_ms"}; {} when tracing is off.
    virtual Json::Value Collect() = 0;
};

/// This process's tracer; never null. It measures when tracing was on as the library was loaded.
extern QUORPKG_API std::unique_ptr<Tracer> gTracer;

QUORPKG_API bool IsTraceEnabled();
/// Switches tracing on, with a fresh trace, for this process and for those that start later.
QUORPKG_API bool EnableTrace();
/// Switches it off likewise. False when it was not on.
QUORPKG_API bool DisableTrace();

} // namespace QUORPackageCore
