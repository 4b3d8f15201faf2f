// quorpkgctl start|stop NAME: what the generated unit of a package runs.
//
// It takes no lock, since whoever asked systemd for the job holds them and waits for it.

#include <quorpkg/context.h>
#include <quorpkg/events.h>
#include <quorpkg/files.h>
#include <quorpkg/modules.h>
#include <quorpkg/package_info.h>
#include <quorpkg/package_manager.h>
#include <quorpkg/plugin_hooks.h>
#include <quorpkg/resource.h>
#include <quorpkg/tracer.h>
#include <quorpkg/units.h>

#include "tool/package_paths.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/file.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using namespace QUORPackageTool;
using namespace QUOR::PkgUtils;
using QUORPackageCore::gTracer;

constexpr int kExitUsage = 2;

class Control {
public:
    Control(std::string name, bool start)
        : name_(std::move(name)), paths_(PackagePaths::Installed(name_)), start_(start), type_(OwnType())
    {
    }

    bool Run()
    {
        // At boot and at shutdown nobody has left an environment, and nobody would collect one.
        const bool imported = QUORPackageCore::IsFileExists(Service::GetUnitEnvPath(name_)) &&
                              Service::ImportUnitEnv(name_, type_, language_, user_, context_, false);
        Emit(false, false);
        const bool succeeded = start_ ? Start() : Stop();
        RestartNamedServices();
        Emit(true, succeeded);
        if (imported) {
            Service::ExportUnitEnv(name_, type_, language_, user_, context_, true);
        }
        return succeeded;
    }

private:
    const char* Action() const { return start_ ? "start" : "stop"; }
    PKG_INSTALLATION_TYPE OwnType() const { return start_ ? kTypeStart : kTypeStop; }

    bool Start()
    {
        if (!CheckWritable()) {
            return false;
        }
        unlink(paths_.StartFailedMarker().c_str());
        unlink(paths_.StoppedByDepLimitMarker().c_str());

        // A failed acquire has undone its own work.
        if (LoadInfo() && CheckStartable() && Acquire(TIMING_ENABLE)) {
            if (Acquire(TIMING_STARTUP)) {
                if (RunScript(prePackageStartPlugin, postPackageStartPlugin)) {
                    return true;
                }
                Release(TIMING_HALT);
            }
            Release(TIMING_DISABLE);
        }
        QLIBCFileTouch(paths_.StartFailedMarker());
        return false;
    }

    // A unit's stop cannot be refused: systemd ends its processes whatever this reports. So the library
    // refuses a read-only registry before it asks for the stop, and here the release is only attempted.
    bool Stop()
    {
        if (!LoadInfo()) {
            return false;
        }
        const bool stopped = RunScript(prePackageStopPlugin, postPackageStopPlugin);
        const bool halted = Release(TIMING_HALT);
        const bool disabled = Release(TIMING_DISABLE);
        if (!stopped || (halted && disabled)) {
            return stopped;
        }
        Fail("Failed to release resources");
        // The workers keep their records in the registry, which may have turned read-only since the check.
        const std::string cause =
            util::IsOnWritableFileSystem(paths_.Dir())
                ? "see the package's log, then stop it again"
                : util::Format("err=[%s] make the registry writable, then stop it again",
                               std::strerror(EROFS));
        context_.SetErrorData("cause",
                              util::Format("path=[%s] The package is stopped, but not all that it holds "
                                           "while it runs was given back: %s.",
                                           paths_.Dir().c_str(), cause.c_str()));
        return false;
    }

    // The workers keep their records in the registry: a start that could not write them would stop halfway.
    bool CheckWritable()
    {
        return util::IsOnWritableFileSystem(paths_.Dir()) || Fail("Package registry is read only");
    }

    bool LoadInfo()
    {
        return PackageManager::getInstallPackageInfo(name_, info_, language_.c_str(),
                                                     InfoMask::kAllButIcon) ||
               Fail("Failed to load package info");
    }

    // The refusal keeps the check's cause, such as the volume that cannot be written.
    bool CheckStartable()
    {
        PackageManager manager;
        if (manager.CheckPackageStartable(info_, type_)) {
            return true;
        }
        Json::Value details;
        manager.getResult(details);
        Fail("Package cannot start");
        if (details.isObject() && details["cause"].isString()) {
            context_.SetErrorData("cause", details["cause"]);
        }
        return false;
    }

    bool Acquire(TIMING timing)
    {
        gTracer->Probe("pkg.control.acquire_resource");
        if (Resource::Acquire(timing, info_, type_, workers_)) {
            return true;
        }
        context_.SetErrorData("worker_msg", workers_.GetErrJsonArray());
        return Fail("Failed to acquire resources");
    }

    bool Release(TIMING timing)
    {
        gTracer->Probe("pkg.control.release_resource");
        return Resource::Release(timing, info_, type_, workers_);
    }

    using Hook = bool (*)(const std::string& name, const std::string& version);

    bool RunScript(Hook before, Hook after)
    {
        RunHook(before, "pre");
        gTracer->Probe("pkg.control.script");
        const auto exitCode = Service::RunControlScript(info_, Action(), type_, language_, user_, context_);
        RunHook(after, "post");
        return exitCode == 0 || Fail(exitCode ? "Failed to run script" : "Failed to set script privilege");
    }

    void RunHook(Hook hook, const char* moment) const
    {
        if (!hook(name_, info_.version)) {
            PKG_LOG(LOG_ERR, "Failed to execute sdk plugin, action=[package_%s] type=[%s]", Action(), moment);
        }
    }

    // A service that does not reload is logged, and says nothing about the package.
    void RestartNamedServices() const
    {
        gTracer->Probe("pkg.control.restart_services");
        PackageManager().RestartServices(OwnType(), info_.startstop_restart_services);
    }

    void Emit(bool finished, bool succeeded) const
    {
        Json::Value data;
        data["package"] = name_;
        data["action"] = Action();
        data["language"] = language_;
        data["finished"] = finished;
        data["success"] = succeeded;
        QUORPackageCore::Modules::getPackageEventService().emit(
            start_ ? QUORPackageCore::kEventStart : QUORPackageCore::kEventStop, data);
    }

    bool Fail(const char* reason)
    {
        std::fprintf(stderr, "quorpkgctl: %s %s: %s\n", Action(), name_.c_str(), reason);
        context_.SetError(start_ ? kErrStartFailed : kErrStopFailed, "%s", reason);
        return false;
    }

    const std::string name_;
    const PackagePaths paths_;
    const bool start_;
    PKG_INSTALLATION_TYPE type_;
    std::string language_ = "enu";
    std::string user_;
    QUORPackageOperation::OperationContext context_;
    PackageInfo info_;
    WorkerResp workers_;
};

} // namespace

int main(int argc, char* argv[])
{
    const std::string action = argc == 3 ? argv[1] : "";
    if ((action != "start" && action != "stop") || !util::IsPlainName(argv[2])) {
        std::fputs("usage: quorpkgctl start|stop NAME\n", stderr);
        return kExitUsage;
    }
    return Control(argv[2], action == "start").Run() ? EXIT_SUCCESS : EXIT_FAILURE;
}
