#include "quorpkg/resource.h"

#include "quorpkg/workers/systemd_unit.h"
#include "quorpkg/workers/systemd_user_unit.h"
#include "quorpkg/workers/usr_local_linker.h"
#include "quorpkg/workers/video_driver.h"
#include "quorpkg/workers/worker_plugin.h"

#include <new>

namespace QUORPackageTool::Resource {
namespace {

constexpr std::uint32_t kPublic = 0;
constexpr std::uint32_t kInternal = 1;

template <typename WorkerClass>
QUOR::PkgUtils::IWorker* New()
{
    return new (std::nothrow) WorkerClass;
}

} // namespace

// The order matters: workers acquire from the top down and release from the bottom up, and an update goes to
// the first row of its type.
const BuiltinWorker g_BuiltinWorkers[] = {
    {"systemd-unit", FROM_POSTINST_TO_PREUNINST, kPublic, New<SystemdUnit>},
    {"systemd-user-unit", FROM_POSTINST_TO_POSTUNINST, kPublic, New<SystemdUserUnit>},
    {"systemd-user-unit", FROM_ENABLE_TO_DISABLE, kPublic, New<SystemdUserUnit>},
    {"video-driver", FROM_POSTINST_TO_POSTUNINST, kPublic, New<VideoDriver>},
    {"worker-plugin", FROM_POSTINST_TO_PREUNINST, kInternal, New<WorkerPlugin>},
    {"usr-local-linker", FROM_STARTUP_TO_HALT, kPublic, New<UsrLocalLinker>},
    {nullptr, INTERVAL{}, kInternal, nullptr},
};

} // namespace QUORPackageTool::Resource
