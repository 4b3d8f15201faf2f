#pragma once

#include "quorpkg/configuration.h"
#include "quorpkg/export.h"
#include "quorpkg/feasibility.h"
#include "quorpkg/http_client.h"
#include "quorpkg/installed.h"
#include "quorpkg/intents.h"
#include "quorpkg/locks.h"
#include "quorpkg/progress.h"
#include "quorpkg/queue.h"
#include "quorpkg/server_list.h"
#include "quorpkg/uninstall.h"

namespace QUORPackageCore {

class PackageEventService;
class PackageEventServiceImpl;
class PackageInfoService;
class PackageInstallService;
class PackageQbxService;
class PackageStartStopService;

/// The way to every service. Each exists once in a process: it is built, with the services it needs, by the
/// first call of its getter, and lives until the library is unloaded. Include a service's header to use it.
/// The getters defined here are compiled into every user, and their instances are still the process's one.
/// A getter obtains its collaborators last first: the order in which services are built is that of their
/// event handlers, so it is not left to the order in which the compiler evaluates arguments.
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
    QUORPKG_API static PackageInstalledRepository& getPackageInstalledRepository()
    {
        static PackageInstalledRepositoryImpl repository = [] {
            PackageEventService& events = getPackageEventService();
            return PackageInstalledRepositoryImpl(getConfigurationService(), events);
        }();
        return repository;
    }
    static PackageInstalledService& getPackageInstalledService();
    QUORPKG_API static InstalledListRepository& getInstalledListRepository()
    {
        static InstalledListRepositoryImpl repository = [] {
            ServerListService& serverLists = getServerListService();
            PackageInstalledService& installed = getPackageInstalledService();
            return InstalledListRepositoryImpl(getPackageSettingService(), installed, serverLists);
        }();
        return repository;
    }
    QUORPKG_API static InstalledListService& getInstalledListService()
    {
        static InstalledListServiceImpl service(getInstalledListRepository());
        return service;
    }

    static PackageQbxService& getPackageQbxService();
    static PackageInstallService& getPackageInstallService();
    QUORPKG_API static PackageUninstallService& getPackageUninstallService()
    {
        static PackageUninstallServiceImpl service = [] {
            PackageStartStopService& startStop = getPackageStartStopService();
            PackageInstalledService& installed = getPackageInstalledService();
            LockService& locks = getPackageLockService();
            return PackageUninstallServiceImpl(getPackageEventService(), locks, installed, startStop);
        }();
        return service;
    }
    static PackageStartStopService& getPackageStartStopService();
    QUORPKG_API static PackageFeasibilityService& getPackageFeasibilityService()
    {
        static PackageFeasibilityServiceImpl service;
        return service;
    }

    QUORPKG_API static HttpClient& getHttpClient()
    {
        static HttpClientImpl client(getConfigurationService());
        return client;
    }
    QUORPKG_API static ServerListRepository& getServerListRepository()
    {
        static ServerListRepositoryImpl repository = [] {
            PackageInstalledService& installed = getPackageInstalledService();
            ConfigurationService& configuration = getConfigurationService();
            return ServerListRepositoryImpl(getHttpClient(), configuration, installed);
        }();
        return repository;
    }
    QUORPKG_API static ServerListFilter& getServerListFilter()
    {
        static ServerListFilterImpl filter = [] {
            PackageInstalledService& installed = getPackageInstalledService();
            return ServerListFilterImpl(getConfigurationService(), installed);
        }();
        return filter;
    }
    QUORPKG_API static ServerListService& getServerListService()
    {
        static ServerListServiceImpl service = [] {
            ServerListFilter& filter = getServerListFilter();
            return ServerListServiceImpl(getServerListRepository(), filter);
        }();
        return service;
    }

    /// Registers the library's own reactions to package events. getPackageEventService does this for its bus.
    static void InitEventListeners(PackageEventServiceImpl& bus);
};

} // namespace QUORPackageCore
