#pragma once

#include "quorpkg/export.h"

namespace QUORPackageCore {

class ConfigurationService;
class GlobalLock;
class HttpClient;
class InstalledListRepository;
class InstalledListService;
class IntentRepository;
class IntentService;
class LockService;
class PackageEventService;
class PackageEventServiceImpl;
class PackageFeasibilityService;
class PackageInfoService;
class PackageInstallService;
class PackageInstalledRepository;
class PackageInstalledService;
class PackageLock;
class PackageOperationQueueService;
class PackageQbxService;
class PackageSettingService;
class PackageStartStopService;
class PackageUninstallService;
class ProgressService;
class ServerListFilter;
class ServerListRepository;
class ServerListService;

/// The way to every service. Each exists once in a process: it is built, with the services it needs, by the
/// first call of its getter, and lives until the library is unloaded. Include a service's header to use it.
class QUORPKG_API Modules {
public:
    Modules() = delete;

    static ConfigurationService& getConfigurationService();
    static PackageSettingService& getPackageSettingService();
    /// The bus, with the built-in listeners on it.
    static PackageEventService& getPackageEventService();
    static GlobalLock& getGlobalLock();
    static PackageLock& getPackageLock();
    static LockService& getPackageLockService();
    static ProgressService& getProgressService();
    static IntentRepository& getIntentRepository();
    static IntentService& getIntentService();
    static PackageOperationQueueService& getPackageOperationQueueService();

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
