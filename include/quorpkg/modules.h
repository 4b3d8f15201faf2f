#pragma once

#include "quorpkg/configuration.h"
#include "quorpkg/export.h"
#include "quorpkg/intents.h"
#include "quorpkg/locks.h"
#include "quorpkg/progress.h"
#include "quorpkg/queue.h"

namespace QUORPackageCore {

class HttpClient;
class InstalledListRepository;
class InstalledListService;
class LockService;
class PackageEventService;
class PackageEventServiceImpl;
class PackageFeasibilityService;
class PackageInfoService;
class PackageInstallService;
class PackageInstalledRepository;
class PackageInstalledService;
class PackageQbxService;
class PackageStartStopService;
class PackageUninstallService;
class ServerListFilter;
class ServerListRepository;
class ServerListService;

/// The way to every service. Each exists once in a process: it is built, with the services it needs, by the
/// first call of its getter, and lives until the library is unloaded. Include a service's header to use it.
/// The getters defined here are compiled into every user, and their instances are still the process's one.
class QUORPKG_API Modules {
public:
    Modules() = delete;

    static ConfigurationService& getConfigurationService();
    QUORPKG_API static PackageSettingService& getPackageSettingService()
    {
        static PackageSettingServiceImpl service(getConfigurationService());
        return service;
    }
    /// The bus, with the built-in listeners on it.
    static PackageEventService& getPackageEventService();
    QUORPKG_API static GlobalLock& getGlobalLock()
    {
        static GlobalLockImpl lock;
        return lock;
    }
    QUORPKG_API static PackageLock& getPackageLock()
    {
        static PackageLockImpl lock;
        return lock;
    }
    static LockService& getPackageLockService();
    QUORPKG_API static ProgressService& getProgressService()
    {
        static ProgressServiceImpl service;
        return service;
    }
    QUORPKG_API static IntentRepository& getIntentRepository()
    {
        static IntentRepositoryImpl repository;
        return repository;
    }
    QUORPKG_API static IntentService& getIntentService()
    {
        static IntentServiceImpl service(getIntentRepository());
        return service;
    }
    QUORPKG_API static PackageOperationQueueService& getPackageOperationQueueService()
    {
        static PackageOperationQueueServiceImpl service;
        return service;
    }

    static PackageInfoService& getPackageInfoService();
    static PackageInstalledRepository& getPackageInstalledRepository();
    static PackageInstalledService& getPackageInstalledService();
    static InstalledListRepository& getInstalledListRepository();
    static InstalledListService& getInstalledListService();

    static PackageQbxService& getPackageQbxService();
    static PackageInstallService& getPackageInstallService();
    static PackageUninstallService& getPackageUninstallService();
    static PackageStartStopService& getPackageStartStopService();
    static PackageFeasibilityService& getPackageFeasibilityService();

    static HttpClient& getHttpClient();
    static ServerListRepository& getServerListRepository();
    static ServerListFilter& getServerListFilter();
    static ServerListService& getServerListService();

    /// Registers the library's own reactions to package events. getPackageEventService does this for its bus.
    static void InitEventListeners(PackageEventServiceImpl& bus);
};

} // namespace QUORPackageCore
