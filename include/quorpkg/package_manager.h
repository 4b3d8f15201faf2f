#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/export.h"
#include "quorpkg/package_info.h"

#include <json/value.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace QUORPackageOperation {
class OperationContext;
}

namespace QUORPackageTool {

struct PackageManagerPrivate;

/// The answer of `PackageManager::getPkgStatus`.
enum PKG_STATUS : int {
    kStatusRunning = 0,
    kStatusScriptExit1 = 1, ///< Not running: the control script exited 1.
    kStatusScriptExit2 = 2, ///< Not running: the control script exited 2.
    kStatusStopped = 3,     ///< Not running for any other reason.
    kStatusNoControlScript = 4,
    kStatusBroken = 150,
    kStatusNotInstalled = 255,
    kStatusLimitVersion = 256, ///< The version-limit list names its version.
    kStatusLimitSystem = 257,  ///< The version-limit list marks it "system".
    kStatusLimitNon = 258,     ///< The version-limit list marks it "non" or "unknown".
    kStatusSystemError = 259,
};

/// The answer of `PackageManager::getPkgRoughStatus`.
enum PKG_ROUGH_STATUS : int {
    kRoughNotInstalled = 0,
    kRoughStopped = 1,
    kRoughRunning = 3,
    kRoughBroken = 5, ///< Broken or blocked.
};

/// The answer of `PackageManager::compareWithInstallPkgInfo`.
enum PKG_CANDIDATE_AGE : int {
    kCandidateNotInstalled = -1,
    kCandidateSame = 0,
    kCandidateNewer = 1,
    kCandidateOlder = 2,
};

/// Whether `PackageManager::install` starts the package afterwards.
enum INST_RUN_OPTION : int {
    kRunAfterInstall = 0,
    kDoNotRunAfterInstall = 1,
};

/// The older tool interface. Call a member, then read `getResult` at once: nothing resets the result between
/// calls, and many members record nothing when they succeed. Static members record nothing.
///
/// A null language means the default, "enu".
class QUORPKG_API PackageManager {
public:
    PackageManager();
    /// Also writes every result and parameter into `context`, which may be null and must outlive the manager.
    explicit PackageManager(QUORPackageOperation::OperationContext* context);
    ~PackageManager();
    PackageManager(const PackageManager&) = delete;
    PackageManager& operator=(const PackageManager&) = delete;

    // Results and parameters

    /// In a bound context, `kErrNone` sets "success" and removes "error"; any other code becomes the error,
    /// described by the JSON text of `data`.
    void setResult(PKG_ERRCODE code, Json::Value data);
    void setResult(PKG_ERRCODE code);
    PKG_ERRCODE getResult();
    PKG_ERRCODE getResult(Json::Value& data);

    /// These write into the bound context, and do nothing without one.
    void setActionSuccess();
    void setActionFailed();
    void setContextData(const std::string& key, const std::string& value);
    void setContextStage(const std::string& stage);
    void setContextAction(const std::string& action);
    void appendContextScript(const std::string& type, int code, const std::string& message);

    /// The manager keeps the first value given for a name; a bound context's "error" gets the latest.
    void insertMapParam(std::string name, std::string value);
    void insertJsonParam(std::string name, const Json::Value& value);
    /// Both give an empty string for a name that was never inserted.
    std::string getMapParam(std::string name);
    Json::Value getJsonParam(std::string name);

    void setIntParam(unsigned int value);
    unsigned int getIntParam();
    void setDaemonReload(bool reload);
    bool getDaemonReload();
    const PackageInfo& getPackageInfoData() const;

    /// The file in which the package's scripts leave a message; `getLogFilePath` gives the latest again.
    std::string getFixedLogFilePath(const std::string& package);
    std::string getLogFilePath();

    // The system

    /// Checks that the platform is known and creates the registry and start-script folders.
    bool init();
    /// Takes the system's numbered package lock; false when it is busy.
    static bool ExLock(int flag);
    /// 0 on success.
    static int UnLock();
    bool isAppArmorSupported();
    /// Adds or removes the web-server profiles of `packages`; 0 on success, else -1.
    int ReloadPackageListAppArmor(const std::vector<PackageInfo>& packages, bool add, bool secondFlag);
    bool IsRootPartitionHasEnoughSpace();
    /// Chooses where to install `info`, preferring `volume`. A failure leaves a core error code.
    bool GetAppStoreVolume(const PackageInfo& info, const char* volume, unsigned long long size,
                           std::string& path);

    // Installed packages

    static void enumPackageInfoMap(std::map<std::string, PackageInfo>& packages, const char* language,
                                   PKG_INFO_ADDITIONAL mask);
    /// The packages on one of `volumes`, and those without a target; all of them when no volume is given.
    std::vector<std::string> enumPackages(const std::set<std::string>& volumes, PKG_INFO_ADDITIONAL mask);
    std::vector<std::string> enumPackages(const char* volume, PKG_INFO_ADDITIONAL mask);
    /// Version and beta flag by folder name.
    PackageBasicInfoMap enumPackageMap(PKG_INFO_ADDITIONAL mask);
    /// Appends the packages below `directory`; those whose INFO does not load are named in `failed`.
    bool enumPackageInfoByPath(const char* directory, std::vector<PackageInfo>& packages,
                               std::vector<std::string>& failed, const char* language,
                               PKG_INFO_ADDITIONAL mask);
    void enumPackageInfo(std::vector<PackageInfo>& packages, const char* language, PKG_INFO_ADDITIONAL mask);

    /// `path` is the folder that holds the INFO file.
    static bool getPackageInfoByPathAndInfoType(const char* path, PackageInfo& info, const char* language,
                                                PKG_INFO_ADDITIONAL mask);
    static bool getPackageInfoByPath(const char* path, PackageInfo& info, const char* language);
    static bool getPackageInfoByPathAndName(const char* directory, const std::string& name, PackageInfo& info,
                                            const char* language, PKG_INFO_ADDITIONAL mask);
    static bool getInstallPackageInfo(const std::string& name, PackageInfo& info, const char* language,
                                      PKG_INFO_ADDITIONAL mask);
    /// As `getInstallPackageInfo`, and records `kErrNone` or `kErrNotInstalled`.
    bool getPackageInfo(const std::string& name, PackageInfo& info, const char* language,
                        PKG_INFO_ADDITIONAL mask);
    /// Appends one record for each name, also for one that does not load.
    bool getPackageInfo(std::vector<std::string>& names, std::vector<PackageInfo>& packages,
                        const char* language, PKG_INFO_ADDITIONAL mask);
    /// The day of the install as "YYYY/MM/DD", or empty.
    std::string getUpdatedAt(const std::string& name);

    // Archives

    /// Reads an archive's INFO without installing it. `type` is not used.
    static bool queryPackageFileInfo(const std::string& archive, PackageInfo& info,
                                     PKG_INSTALLATION_TYPE type, const char* language);
    /// `kErrSignatureVerified`, `kErrUnknownPublisher`, `kErrSignatureBroken` or `kErrVerifyFailed`.
    static int verifyPackageSignature(const char* archivePath);
    /// Whether the archive's payload has this lower-case MD5 digest; true when none is given.
    static bool verifyPackageTgzFile(const std::string& archivePath, const char* expectedMd5);
    /// Adds the archive's licence and wizard to `info`, which already holds its INFO. `kTypeNone` chooses
    /// between the install and the upgrade wizard.
    static bool queryPackageWizard(const std::string& archivePath, PackageInfo& info,
                                   PKG_INSTALLATION_TYPE type, const char* language, const char* userName);

    // Status

    /// The path of the package's control script, or empty with the reason recorded.
    std::string getServiceScript(const std::string& name,
                                 const std::map<std::string, PackageInfo>& installed);
    std::string getServiceScript(const std::string& name, PackageInfo& info);
    /// False, with the reason recorded, when the package cannot run or its state cannot be read. With
    /// `runScript` the control script is asked too, and its exit code becomes the result. With `checkUnit`, a
    /// package that is unwell while its unit is active gives `kErrStoppedButActive`.
    bool getServiceStatus(const std::string& name, bool& running, bool runScript, bool checkUnit,
                          const std::map<std::string, PackageInfo>& installed);
    bool getServiceStatus(const std::string& name, bool& running, bool runScript, bool checkUnit);
    bool getServiceStatus(const std::string& name, bool& running, bool runScript);
    /// A `PKG_STATUS`.
    int getPkgStatus(const std::string& name);
    /// Sets `rough` to a `PKG_ROUGH_STATUS`; false, and untouched, when the status fits none.
    bool getPkgRoughStatus(const std::string& name, int& rough);
    /// The control script's own answer, when the package may start at all.
    bool GetPackageStatus(const std::string& name, int& exitCode);
    /// Both tell whether the package's unit is active.
    bool IsPackageServiceActive(const std::string& name);
    bool isServiceEnabled(const char* name);
    /// What the control script prints for "log". With `quiet`, a failing script is no error.
    std::string getPackageLog(const std::string& name, bool quiet);
    std::string getPackageLog(const std::string& name);
    /// Also true for a package without a control script, and for `kErrStoppedButActive`.
    bool isStarted(const std::string& name, bool checkUnit);
    bool isStarted(const std::string& name);

    // May it be installed, may it start?

    /// Records the first obstacle to installing `info`.
    bool checkPkgInfoCanInstallEx(PackageInfo& info, const char* language);
    /// The same, with `kErrOsVersion` for a system that is too old or too new.
    bool checkPkgInfoCanInstall(PackageInfo& info, const char* language);
    /// A `PKG_CANDIDATE_AGE`.
    int compareWithInstallPkgInfo(const PackageInfo& info);
    /// Whether a package cannot be offered. `allowed` names those offered although their list entry says no.
    bool IsPkgUnavailable(const PackageInfo& info, const std::vector<std::string>& allowed,
                          const std::map<std::string, PackageInfo>& installed);
    bool IsPkgUnavailable(const Json::Value& package, const std::vector<std::string>& allowed,
                          const std::map<std::string, PackageInfo>& installed);
    static bool canPackageRunAfterInstall(const PackageInfo& info);
    /// Whether the version-limit list lets this version run.
    bool CanPackageStartInThisFirmware(const PackageInfo& info);
    /// Records the first obstacle to starting an installed package. `type` is not used.
    bool CheckPackageStartable(const PackageInfo& info, PKG_INSTALLATION_TYPE type);

    // Order

    /// Stop order, dependers first, of `pkgs`, or of all installed packages when it is null. False on a
    /// cycle.
    bool topologicalSortPkgs(std::vector<PackageInfo>* pkgs, std::vector<std::string>& order);
    bool getDependencyOrder(std::vector<std::string>& order);
    /// Stop order of one package and its dependers; only those that run, unless `force`.
    bool getDependencyOrder(const char* name, std::vector<std::string>& order, bool force);
    /// Stop order of `name` and those of `pkgs` that it depends on, directly or not; `pkgs` is cut down to
    /// their records, in that order. Nothing changes when `name` is not among them.
    bool getAncestryDependencyOrder(const char* name, std::vector<PackageInfo>& pkgs,
                                    std::vector<std::string>& order);
    bool getAncestryDepOrderByServer(const char* name, const char* language, std::vector<PackageInfo>& out);
    bool getPackageInfoFromQuorServer(const char* language, std::vector<PackageInfo>& out);
    /// Orders what must be installed for `requests`, and names the packages that this affects.
    bool getInstallationQueue(std::vector<Json::Value>& requests, std::vector<Json::Value>& queue,
                              std::set<std::string>& unavailablePkgs, std::set<std::string>& brokenPkgs,
                              std::set<std::string>& conflictPkgs, std::set<std::string>& replacedPkgs,
                              std::set<std::string>& stoppingPkgs, std::set<std::string>& stoppedPkgs,
                              const char* language);

    // Dependencies, conflicts and breaks

    /// These give true when nothing stands in the way, and else describe the obstacles in their output.
    bool getDepPkgListStop(const std::vector<std::string>& names, std::string self, const char* language,
                           Json::Value& out);
    bool getDepPkgListStop(std::string name, const char* language, Json::Value& out);
    bool areDependentPackageStop(std::string name, const char* language, std::string& out);
    static bool arePackagesDepended(std::string name, const char* language, std::vector<std::string>& out);
    static bool arePackagesDepended(std::string name, const char* language, std::string& out);
    bool arePackagesInstallAndStart(const DepPkgVector& deps, Json::Value& unmet, std::string& notStarted,
                                    const char* language);

    /// Whether installed packages match `constraints`; `out` gets those that do.
    static bool areDepPkgsInstalled(const DepPkgVector& constraints, std::vector<PackageInfo>& out,
                                    const char* language);
    static bool areDepPkgsInstalled(const DepPkgVector& constraints, std::vector<std::string>& out,
                                    const char* language);

    /// These give true when the problem exists.
    static bool areDependencyPkgStarting(std::string name);
    static bool arePackagesConflict(PackageBasicInfo pkg, const DepPkgVector& conflicts,
                                    const DepPkgVector& breaks, const DepPkgVector& replaces,
                                    std::string& out, const char* language);
    static bool arePackagesConflict(PackageBasicInfo pkg, const DepPkgVector& conflicts, std::string& out,
                                    const char* language);
    static bool arePackagesConflict(PackageBasicInfo pkg, const DepPkgVector& conflicts,
                                    const DepPkgVector& breaks, const DepPkgVector& replaces,
                                    std::set<std::string>& out, std::map<std::string, PackageInfo>& packages);
    bool IsBrokenByOtherPkg(PackageBasicInfo pkg, std::vector<std::string>* brokenBy, const char* language);
    bool IsBrokenByOtherPkg(PackageBasicInfo pkg, std::map<std::string, PackageInfo> packages,
                            std::vector<std::string>* brokenBy);

    // Install and uninstall. A failure's details become parameters.

    bool install(const char* user, const std::string& archive, const std::string& volume,
                 const INST_RUN_OPTION& runOption, const Json::Value* installData, const char* language,
                 bool allowBreakOrReplace, bool signatureRequired);
    /// The same for an archive that must carry the maker's signature.
    bool install(const char* user, const std::string& archive, const std::string& volume,
                 const INST_RUN_OPTION& runOption, const Json::Value* installData, const char* language,
                 bool allowBreakOrReplace);
    /// Installs an archive of the maker's without starting it.
    bool installQBX(const char* user, std::string archive, const std::string& volume);
    bool uninstall(const std::string& name, const Json::Value* extraData, const char* language,
                   PKG_INSTALLATION_TYPE type, bool skipDependers, const char* user);
    bool uninstall(const PackageInfo& info, const Json::Value* extraData, const char* language,
                   PKG_INSTALLATION_TYPE type, const char* user);
    bool uninstallPKGs(const std::vector<std::string>& names, bool unused);

    // Start and stop

    /// Starts or stops `name`; `names`, when given, is the stop order to follow.
    bool serviceControl(PKG_INSTALLATION_TYPE type, const std::string& name, bool start, const char* language,
                        const char* user, std::vector<std::string>* names, bool withDependencies,
                        bool unused);
    bool serviceControl(const std::string& name, bool start, const char* unused);
    bool serviceControlRestart(const std::string& name);
    /// Stops a package and leaves its unit enabled: 0 done, 1 it was not running, -1 failure.
    int PackageServicePause(const std::string& name);
    /// Starts an enabled package: 0 done, 2 it was running, -1 failure.
    int PackageServiceResume(const std::string& name);
    /// Starts or stops each package alone, in the given order.
    bool serviceControlOnOff(std::vector<std::string> names, bool start, bool printProgress);
    /// The same for the running packages that depend on these system services.
    bool serviceControlByService(const std::set<std::string>& services, bool start, bool printProgress);
    /// The same for all installed packages but those that `getSkipList` marks.
    bool serviceControlOnOffALL(bool start, bool printProgress, const char* registration, const char* values);
    void getSkipList(std::vector<std::string>& names, const std::vector<PackageInfo>& infos,
                     std::vector<bool>& skip, const char* registration, const char* values);

    // System services

    /// Appends the running packages that need one of `services` to start.
    void getDepServicePkgs(const std::set<std::string>& services, std::vector<PackageInfo>& packages);
    /// Appends the unit names of a service mask to `array`.
    static void parseService(unsigned int mask, Json::Value& array);
    /// The units of a space-separated list that a package may depend on, as names or as a mask.
    static std::set<std::string> getServiceSetFromString(const char* services);
    static unsigned int PMSExplodeServiceString(const char* services);
    /// The state word of each of `services` that does not run.
    static std::map<std::string, std::string>
    GetUnstartedSystemServiceStates(const std::set<std::string>& services);
    /// Those of the given services that do not run.
    static std::set<std::string> checkServiceStarted(std::set<std::string> services);
    static unsigned int checkServiceStarted(unsigned int mask);
    /// Restarts or reloads the services of a restart mask.
    bool RestartServicesAction(unsigned int mask);
    bool RestartServices(PKG_INSTALLATION_TYPE type, unsigned long long mask);

    // Retired, and kept for older callers: these do nothing and fail.

    bool parseUIFile(...);
    bool queryPackageFileInfoWithWizard(...);
    bool readUIFile(...) const;
    void getDepServicePkgs(const std::vector<unsigned int>& services, std::vector<PackageInfo>& packages);
    bool serviceControlByService(const std::vector<unsigned int>& services, bool start, bool printProgress);
    bool move(const std::string& name, const std::string& volume);

private:
    /// Records the code of a failed operation, and every member of its "error" as a parameter.
    QUORPKG_LOCAL void adoptError(const QUORPackageOperation::OperationContext& failed);

    std::string logFilePath_;
    QUORPackageOperation::OperationContext* context_;
    std::unique_ptr<PackageManagerPrivate> priv_;
};

} // namespace QUORPackageTool
