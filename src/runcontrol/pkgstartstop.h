#pragma once

#include "quorpkg/package_manager.h"
#include "quorpkg/start_stop.h"

#include <chrono>
#include <optional>

namespace QUORPackageTool {

/// Whether the administrators hear of a package that fails to start or stop.
enum MSG_TYPE : int {
    kMsgSilent = 1,
    kMsgNotify = 2
};

} // namespace QUORPackageTool

namespace QUORPackageCore {

class LockService;
class PackageEventService;
class PackageInstalledService;

/// One start or stop, as it is handed down from a batch to a package and on to its unit.
struct StartStopRequest {
    std::string user;
    std::string language;
    std::string package;
    bool start;
    QUORPackageTool::PKG_INSTALLATION_TYPE type;
    /// By when all the units of the request's batch are at rest, or killed; an hour from its unit's job
    /// without one.
    std::optional<std::chrono::steady_clock::time_point> deadline;

    const char* Verb() const { return start ? "start" : "stop"; }
};

} // namespace QUORPackageCore
