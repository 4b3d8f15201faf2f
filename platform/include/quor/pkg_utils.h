#pragma once

#include <json/forwards.h>

#include <string>
#include <sys/types.h>
#include <utility>

namespace QUORUtils {
class ProcessRunner;
}

/// The interface of resource workers, built-in or plug-in, and the helpers that they share.
namespace QUOR::PkgUtils {

/// The moments of a package's life at which workers run. The low four acquire, the next four release.
enum TIMING : unsigned int {
    TIMING_PREINST = 0x01,
    TIMING_POSTINST = 0x02,
    TIMING_ENABLE = 0x04,
    TIMING_STARTUP = 0x08,
    TIMING_PREUNINST = 0x10,
    TIMING_POSTUNINST = 0x20,
    TIMING_DISABLE = 0x40,
    TIMING_HALT = 0x80,
    TIMING_UPDATE = 0x100,
};

enum RUN_AS_IDENTITY : int {
    RUN_AS_NONE = 0,
    RUN_AS_PACKAGE = 1,
    RUN_AS_SYSTEM = 2,
    RUN_AS_ROOT = 3,
};

/// What a package's privilege file says about its identity.
class PrivilegeConfig {
public:
    /// False for a package without privilege settings.
    bool IsSupport() const { return support_; }
    RUN_AS_IDENTITY GetDefaultsRunAs() const { return defaultsRunAs_; }
    const std::string& GetUserName() const { return userName_; }
    const std::string& GetGroupName() const { return groupName_; }

    void SetSupport(bool support) { support_ = support; }
    void SetDefaultsRunAs(RUN_AS_IDENTITY identity) { defaultsRunAs_ = identity; }
    void SetUserName(std::string name) { userName_ = std::move(name); }
    void SetGroupName(std::string name) { groupName_ = std::move(name); }

private:
    bool support_ = false;
    RUN_AS_IDENTITY defaultsRunAs_ = RUN_AS_NONE;
    std::string userName_;
    std::string groupName_;
};

/// What a worker is told about the operation that it runs in.
class ActionInfo {
public:
    const std::string& GetPkgName() const { return pkgName_; }
    /// Empty for a package without privilege settings.
    const std::string& GetPkgUserName() const { return pkgUserName_; }
    /// The kind of operation: 1 install, 2 upgrade, 4 uninstall, 8 start, 16 stop.
    unsigned int GetActionType() const { return actionType_; }
    /// The folder of the payload, against which a request's relative paths are resolved.
    const std::string& GetRootDir() const { return rootDir_; }
    TIMING GetTiming() const { return timing_; }
    const PrivilegeConfig& GetPrivilegeConfig() const { return privilegeConfig_; }

    void SetPkgName(std::string name) { pkgName_ = std::move(name); }
    void SetPkgUserName(std::string name) { pkgUserName_ = std::move(name); }
    void SetActionType(unsigned int type) { actionType_ = type; }
    void SetRootDir(std::string dir) { rootDir_ = std::move(dir); }
    void SetTiming(TIMING timing) { timing_ = timing; }
    void SetPrivilegeConfig(PrivilegeConfig config) { privilegeConfig_ = std::move(config); }

private:
    std::string pkgName_;
    std::string pkgUserName_;
    unsigned int actionType_ = 0;
    std::string rootDir_;
    TIMING timing_{};
    PrivilegeConfig privilegeConfig_;
};

/// What workers answer. Whatever a forked child records can be read through the parent's object.
class WorkerResp {
public:
    WorkerResp();
    ~WorkerResp();
    WorkerResp(const WorkerResp&) = delete;
    WorkerResp& operator=(const WorkerResp&) = delete;

    /// Records an error for the user: a key of the translation tables, and the text that goes into it.
    void SetI18NErrMsg(const std::string& key, const char* format, ...) __attribute__((format(printf, 3, 4)));
    /// The recorded errors in order, each {"key": ..., "message": ...}.
    Json::Value GetErrJsonArray() const;

    /// Records a variable for the package script that runs next.
    bool SetEnv(const std::string& name, const std::string& value);
    /// Adds the recorded variables to the runner. False, with the core error set, when they cannot be read.
    bool DumpEnv(QUORUtils::ProcessRunner& runner) const;

    /// Whether destroying this object discards the records, also for other processes. True at first.
    void SetRemoveFlag(bool remove) { remove_ = remove; }

private:
    int fd_;
    bool remove_ = true;
};

/// Results of Acquire, Rollback and Release. Only exactly kWorkerFailed counts as a failure.
inline constexpr int kWorkerOk = 0;
inline constexpr int kWorkerFailed = 1;

/// Registers one kind of resource with the operating system. `request` is the type's member of the package's
/// conf/resource. `own` is its member of conf/resource.own, saved after the run; it may be null in Release.
class IWorker {
public:
    virtual ~IWorker();

    virtual int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                        WorkerResp& resp) = 0;
    /// Undoes an Acquire, which may have got only part of the way.
    virtual int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                         WorkerResp& resp) = 0;
    virtual int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                        WorkerResp& resp) = 0;

    /// False unless overridden.
    virtual bool IsUpdatable();
    /// Releases, then acquires, unless overridden.
    virtual bool Update(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                        WorkerResp& resp);
};

/// Whether `relPath` stays inside `root` with every link followed. It need not exist, and `root` may itself
/// be a link. An absolute path, or one with a NUL, is not legal.
bool IsLegalRelPath(const std::string& root, const std::string& relPath);

/// Sets `path` to root + "/" + relPath. False when the path is not legal (core error 0xD00) or nothing exists
/// there (0x700).
bool ResolveRelPath(const std::string& root, const std::string& relPath, std::string& path);

/// Copies a regular file into place in one step, creating missing parents. A link at `destination` is
/// replaced, not followed. Without `replace`, an existing destination stays and gives core error 0x800.
bool InstallConfigFile(const std::string& source, const std::string& destination, mode_t mode, bool replace);
bool InstallConfigFile(const std::string& source, const std::string& destination, uid_t uid, gid_t gid,
                       mode_t mode, bool replace);

/// InstallConfigFile with mode 0755.
bool InstallExecutable(const std::string& source, const std::string& destination, bool replace);

} // namespace QUOR::PkgUtils

/// The two functions that a plug-in worker's shared object defines.
extern "C" {
__attribute__((visibility("default"))) QUOR::PkgUtils::IWorker* QUORPkgUtilsPluginWorkerInit();
__attribute__((visibility("default"))) void* QUORPkgUtilsPluginWorkerFree(QUOR::PkgUtils::IWorker* worker);
}
