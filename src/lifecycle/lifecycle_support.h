#pragma once

#include "quorpkg/context.h"
#include "quorpkg/errcode.h"
#include "util/file.h"

#include <json/forwards.h>

#include <cstdint>
#include <functional>
#include <string>

// What installs, upgrades and uninstalls share.
namespace QUORPackageCore {

/// Present while the system boots after an upgrade of the operating system.
inline constexpr char kUpgradeBootMarker[] = "/var/.UpgradeBootup";

/// The ids of the messages in the event log's catalogue that tell how one kind of operation went.
struct EventLogMessages {
    std::uint32_t succeeded;
    std::uint32_t failed;
};

inline constexpr EventLogMessages kInstallMessages{0x13700001, 0x13700002};
inline constexpr EventLogMessages kUpgradeMessages{0x13700003, 0x13700004};
inline constexpr EventLogMessages kRepairMessages{0x13700005, 0x13700006};
inline constexpr EventLogMessages kUninstallMessages{0x13700007, 0x13700008};

void WriteEventLog(const EventLogMessages& messages, bool succeeded, const std::string& displayName);

/// The last word of an operation's line in the system log.
const char* OutcomeWord(bool succeeded);

/// The variables of a resource request. The resource runner refuses a null value, so that counts as none.
const Json::Value* ResourceVariables(const Json::Value& data);

/// Runs `stop` and tells whether a package's pre-stop check refused this very stop, whatever an earlier
/// package has left in the context.
bool IsStopRefused(QUORPackageOperation::OperationContext& context, const std::function<bool()>& stop);

/// Runs `start` after an operation has failed, and gives its result. The context keeps the operation's error:
/// that the package does not start is then only a consequence.
bool StartKeepingError(QUORPackageOperation::OperationContext& context, const std::function<bool()>& start);

/// Restarts the system services of a mask. When some fail and `reportFailure`, the context gets error 271.
void RestartSystemServices(std::uint32_t mask, bool reportFailure,
                           QUORPackageOperation::OperationContext& context);

/// Why `operation` is refused while the package's unit is starting or stopping, as a cause.
std::string ChangingUnitCause(const std::string& unit, const char* operation);

using util::IsOnWritableFileSystem;

/// The folder or, while it is yet to be made, the nearest folder above it that is there: what decides
/// whether it can be written.
std::string ExistingPartOf(std::string path);

/// Removes the folder through which an upgrade's scripts carry the package's data over, once no script is to
/// read it: only one below a parent of root's own. Logs its failure.
void RemoveCarryOverFolder(const std::string& folder);

/// The bytes that root may still write on the file system that holds `path`; 0 when it cannot be told.
std::uint64_t FreeBytesAt(const std::string& path);

/// Why no volume can take `bytes`, as a cause: each mounted volume that cannot be written or has no more
/// room, with the errno, or that none is mounted.
std::string VolumesCause(std::uint64_t bytes);

} // namespace QUORPackageCore
