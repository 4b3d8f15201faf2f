#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/export.h"

#include <json/forwards.h>

#include <string>
#include <vector>

namespace QUORUtils {
class ProcessRunner;
}

namespace QUORPackageTool {

struct PackageInfo;

// The environment and the log of package scripts

/// Gives `runner` the QUORPKG_* variables of a script of `info`, and places the script in the package's
/// slice. A variable without a value is removed from the calling process's environment, so that the script
/// cannot inherit a stale one.
/// @param language     null for the system's language
/// @param tempLogFile  where the script may leave a message for the user; the old file is deleted
/// @param extraEnv     an object of further variables; its array and object members are left out
/// @param volume       null for the volume that the package is installed on
QUORPKG_API void PMSPrepareScriptEnv(const PackageInfo& info, QUORUtils::ProcessRunner& runner,
                                     const char* language = nullptr, const std::string* tempLogFile = nullptr,
                                     PKG_INSTALLATION_TYPE type = kTypeNone,
                                     const Json::Value* extraEnv = nullptr, const char* volume = nullptr,
                                     const char* tempQbxFile = nullptr, const char* userName = nullptr);

/// Sets the variables that describe the package and the system in the calling process's own environment.
QUORPKG_API void PMSPrepareEnv(const PackageInfo& info, const char* language, const char* volume,
                               const char* tempQbxFile);

/// The file into which an install or upgrade script may write its progress.
QUORPKG_API std::string PMSGetProgressPath(const std::string& package);
/// The number in that file, or `kNoProgress`.
QUORPKG_API double PMSGetProgress(const std::string& package);
inline constexpr double kNoProgress = -1.0;

/// The `runOption` of a package's own script, and of any other command. The platform treats both alike.
inline constexpr int kRunPackageScript = 144;
inline constexpr int kRunCommand = -1;

/// Runs a prepared `runner` and gives its exit status. Its output goes to /var/log/packages/NAME.log, between
/// a Begin and an End line; it runs even when that log cannot be written.
QUORPKG_API int PMSRunAndWriteScriptLog(const PackageInfo& info, PKG_INSTALLATION_TYPE type,
                                        QUORUtils::ProcessRunner& runner, int runOption);
/// The content of a file that a script wrote; empty unless it is a regular file. A link is not followed.
QUORPKG_API std::string PMSReadPackageLog(const std::string& path);
/// Writes "QUORPKG: " and the message to syslog.
QUORPKG_API void PMSWriteSysLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// "install", "upgrade", "uninstall", "start", "stop", "restart", or else "(system) trigger".
QUORPKG_API const char* parseInstallTypeToStr(PKG_INSTALLATION_TYPE type);

/// Tells the administrators that the version-limit list keeps `package` from starting.
QUORPKG_API void NotifyStoppedByFirmware(const std::string& package);

// Where packages live

/// What `PMSGetPackageTargetVolByPath` gives for a package on the system partition.
inline constexpr char kNotVolumePath[] = "not_volume_path";

/// Whether the package's folder and its INFO exist.
QUORPKG_API bool PMSCheckPackage(const std::string& name);
/// The folder of an installed package's payload; empty when it is not there.
QUORPKG_API std::string PMSGetPackageTarget(const std::string& name);
/// The volume that the `target` link of a package folder names, `kNotVolumePath`, or empty without a link.
QUORPKG_API std::string PMSGetPackageTargetVolByPath(const char* packageDir);
/// The volume of an installed package, or the system install path.
QUORPKG_API bool PMSGetPackageVol(const std::string& name, std::string& volume);
/// The home of packages on the system partition, created when it is missing.
QUORPKG_API bool PMSGetSystemInstallPath(std::string& path);
/// The configured default volume, when it is usable and there is a choice of volumes.
QUORPKG_API bool PMSGetPackageDefVol(std::string& volume);
/// Stores a usable volume as the default. Anything that is not a volume path clears it.
QUORPKG_API bool PMSSavePackageDefVolPath(const char* volume);

// Temporary folders

/// Creates the folder `folderName` for a download of `size` bytes, on `volume` (may be null) when it has
/// room.
QUORPKG_API bool PMSCreateDownloadTmpDir(const char* volume, const char* folderName, unsigned long long size,
                                         std::string& folder);
/// The folder for package lists and icons, with a final "/", created when it is missing.
QUORPKG_API bool PMSGetListTmpDir(std::string& folder);
/// Creates a folder and its parents, sticky and writable by all. A failure leaves a core error code.
QUORPKG_API bool CreateTmpDir(const char* path);

// Files and programs

/// The text of a symbolic link; empty when `path` is none.
QUORPKG_API std::string PMSReadLink(const std::string& path);
/// Whether the file is not empty and its owner may execute it.
QUORPKG_API bool PMSCheckIsExec(const std::string& path);
/// Reads a file, or its first `maximum` bytes when that is not 0. `length` may be null.
QUORPKG_API bool PMReadFile(const char* path, unsigned int maximum, std::string& content,
                            unsigned long long* length);
/// Runs `program` and collects its standard output. `argv` holds its name, its arguments and a null entry.
/// Gives the exit status, or -1 when it could not be started or was killed.
QUORPKG_API int RunCommand(const std::string& program, std::string& output,
                           const std::vector<const char*>& argv);

/// The bits of `PMGetScriptMask`.
enum PKG_SCRIPT_BIT : int {
    kScriptStartStopStatus = 0x1,
    kScriptPreinst = 0x2,
    kScriptPostinst = 0x4,
    kScriptPreuninst = 0x8,
    kScriptPostuninst = 0x10,
    kScriptPreupgrade = 0x20,
    kScriptPostupgrade = 0x40,
};

/// Which scripts lie in `scriptsDir`. Those that their owner cannot execute are given mode 0700.
QUORPKG_API int PMGetScriptMask(const std::string& scriptsDir);

} // namespace QUORPackageTool
