#include "quorpkg/modules.h"

#include "installed/pkginstalled_service.h"
#include "lifecycle/pkginstall.h"
#include "lifecycle/pkgqbx.h"
#include "metadata/pkginfo_service.h"
#include "quorpkg/events.h"
#include "quorpkg/locks.h"
#include "runcontrol/pkgstartstop.h"

namespace QUORPackageCore {
namespace {

template <typename First, typename... Rest>
void CallLastFirst(First first, Rest... rest)
{
    if constexpr (sizeof...(rest) > 0) {
        CallLastFirst(rest...);
    }
    first();
}

template <typename Service, typename... Getters>
Service Build(Getters... getters)
{
    // The order in which services are built is that of their event handlers, so it is not left to the order
    // in which the compiler evaluates arguments.
    if constexpr (sizeof...(getters) > 0) {
        CallLastFirst(getters...);
    }
    return Service(getters()...);
}

// The one Service of this process, built over what the getters give. Those are complete first, and so are
// destroyed after it.
template <typename Service, typename... Getters>
Service& Instance(Getters... getters)
{
    static Service service = Build<Service>(getters...);
    return service;
}

struct BusWithBuiltinListeners : PackageEventServiceImpl {
    BusWithBuiltinListeners() { Modules::InitEventListeners(*this); }
};

} // namespace

ConfigurationService& Modules::getConfigurationService()
{
    return Instance<ConfigurationServiceImpl>();
}

PackageEventService& Modules::getPackageEventService()
{
    return Instance<BusWithBuiltinListeners>();
}

LockService& Modules::getPackageLockService()
{
    return Instance<PackageLockServiceImpl>(getGlobalLock, getPackageLock);
}

PackageInfoService& Modules::getPackageInfoService()
{
    return Instance<PackageInfoServiceImpl>(getPackageEventService);
}

PackageInstalledService& Modules::getPackageInstalledService()
{
    return Instance<PackageInstalledServiceImpl>(getPackageInstalledRepository, getPackageInfoService);
}

PackageStartStopService& Modules::getPackageStartStopService()
{
    return Instance<PackageStartStopServiceImpl>(getPackageEventService, getPackageLockService,
                                                 getPackageInstalledService);
}

PackageQbxService& Modules::getPackageQbxService()
{
    return Instance<PackageQbxServiceImpl>(getPackageSettingService);
}

PackageInstallService& Modules::getPackageInstallService()
{
    return Instance<PackageInstallServiceImpl>(
        getPackageEventService, getPackageLockService, getConfigurationService, getPackageInstalledService,
        getPackageStartStopService, getPackageUninstallService, getPackageQbxService, getPackageInfoService);
}

} // namespace QUORPackageCore
