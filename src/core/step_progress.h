#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

namespace QUORPackageCore {

/// While a batch installs one of its archives, the readers of the batch's job see what that install is
/// doing: its phase, and how much of the payload is unpacked. A step belongs to the thread that made it; a
/// thread without one publishes nothing.
class StepProgress {
public:
    /// The step `current` of `job`, whose data begins as `data`.
    StepProgress(std::string job, unsigned int current, Json::Value data);
    ~StepProgress();
    StepProgress(const StepProgress&) = delete;
    StepProgress& operator=(const StepProgress&) = delete;

    /// Each phase that the tracer marks, told in the words of the people who wait for it.
    static void AtProbe(const std::string& tracepoint);
    /// The payload's bytes unpacked so far, out of `whole` where that is known.
    static void Payload(std::uint64_t done, std::optional<std::uint64_t> whole);

private:
    void Publish();

    std::string job_;
    unsigned int current_;
    Json::Value data_;
    StepProgress* outer_;
};

} // namespace QUORPackageCore
