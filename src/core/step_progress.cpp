/*
 * Turns the probes and byte counts of a running operation into progress data for one step of a
 * job. An object of this class makes itself the current step of its thread while it lives, and the
 * static functions report to that step without being handed it. Each change goes to the progress
 * service, which must have the job open.
 */
#include "core/step_progress.h"

#include "quorpkg/modules.h"
#include "quorpkg/progress.h"

#include <array>
#include <chrono>
#include <string_view>
#include <utility>

namespace QUORPackageCore {
namespace {

// Per thread, so a probe on another thread does not touch this step; null while no named step is
// alive.
thread_local StepProgress* t_step = nullptr;

struct Phase {
    // Compared whole, not as a prefix.
    std::string_view tracepoint;
    const char* words;
};

// The probes that begin a phase which a person would tell apart; the others belong to the phase before.
constexpr std::array kPhases = {
    Phase{"pkg.install.calculate_extract_path", "reading"},
    Phase{"pkg.install.verify_qbx", "verifying"},
    Phase{"pkg.install.extract_packagetgz", "unpacking"},
    Phase{"pkg.install.set_privilege", "setting owners"},
    Phase{"pkg.install.stop_related_pkgs", "stopping what it replaces"},
    Phase{"pkg.install.preupgrade.uninstall", "removing the old version"},
    Phase{"pkg.install.prereplace.uninstall", "removing what it replaces"},
    Phase{"pkg.install.preinst.worker", "setting up its resources"},
    Phase{"pkg.install.prepare_fhs", "laying out its files"},
    Phase{"pkg.install.fsync_files", "writing to disk"},
    Phase{"pkg.install.postinst.worker", "setting up its resources"},
    Phase{"pkg.install.postinst.daemon_reload", "telling the service manager"},
    Phase{"pkg.install.finally", "finishing"},
};

// Often enough for a person watching, rarely enough to cost an unpack nothing.
constexpr auto kPayloadInterval = std::chrono::milliseconds(200);

// "pkg.install.preinst.script" is "running preinst", and so on for each script.
std::optional<std::string> PhaseOf(std::string_view tracepoint)
{
    constexpr std::string_view kPrefix = "pkg.install.";
    constexpr std::string_view kScript = ".script";
    if (tracepoint.starts_with(kPrefix) && tracepoint.ends_with(kScript)) {
        tracepoint.remove_prefix(kPrefix.size());
        tracepoint.remove_suffix(kScript.size());
        return "running " + std::string(tracepoint);
    }
    for (const Phase& phase : kPhases) {
        if (phase.tracepoint == tracepoint) {
            return phase.words;
        }
    }
    return std::nullopt;
}

} // namespace

StepProgress::StepProgress(std::string job, unsigned int current, Json::Value data)
    : job_(std::move(job)), current_(current), data_(std::move(data)), outer_(t_step)
{
    // A batch without a job name wants no progress, and its installs pay nothing for it.
    if (!job_.empty()) {
        // The step before is already saved in outer_. A step without a name leaves that one
        // current, and probes go on reporting to it.
        t_step = this;
        Publish();
    }
}

StepProgress::~StepProgress()
{
    // Steps must therefore end in the reverse order of their beginning, on the same thread.
    t_step = outer_;
}

void StepProgress::AtProbe(const std::string& tracepoint)
{
    if (t_step == nullptr) {
        return;
    }
    const std::optional<std::string> phase = PhaseOf(tracepoint);
    // Different probes can share their words, as the two resource workers do; in a row they
    // publish once.
    if (phase && t_step->data_["phase"].asString() != *phase) {
        t_step->data_["phase"] = *phase;
        // The byte counts belonged to the phase that has just ended.
        t_step->data_.removeMember("payload");
        t_step->Publish();
    }
}

void StepProgress::Payload(std::uint64_t done, std::optional<std::uint64_t> whole)
{
    if (t_step == nullptr) {
        return;
    }
    using Clock = std::chrono::steady_clock;
    // Shared by all steps of the thread. After a publish at 1000 ms, a call at 1150 ms is dropped
    // and one at 1200 ms goes out; the last count of a payload may thus never be published.
    static thread_local Clock::time_point last;
    if (const auto now = Clock::now(); now - last >= kPayloadInterval) {
        last = now;
        Json::Value& payload = t_step->data_["payload"];
        payload = Json::objectValue;
        payload["bytes"] = Json::UInt64(done);
        // A total below the bytes done is left out: 120 done of 100 is published as 120 bytes
        // alone.
        if (whole && *whole >= done) {
            payload["total"] = Json::UInt64(*whole);
        }
        t_step->Publish();
    }
}

void StepProgress::Publish()
{
    Modules::getProgressService().UpdateProgress(job_, current_, data_);
}

} // namespace QUORPackageCore
