/*
 * Small helpers for reporting and cleaning up around package operations: event log entries,
 * restarts of system services, and texts that explain a refusal or a lack of space. Two of them
 * run a caller's step while guarding the error that the context already holds. They keep no state
 * between calls; results go to the return value, the context or the log.
 */
#include "lifecycle/lifecycle_support.h"

#include "quorpkg/package_manager.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/event_log.h>
#include <quor/volume.h>

#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>
#include <vector>

namespace QUORPackageCore {

using namespace QUORPackageTool;
using QUORPackageOperation::OperationContext;

void WriteEventLog(const EventLogMessages& messages, bool succeeded, const std::string& displayName)
{
    QUORLogSet1(kEventCategoryPackage, succeeded ? kEventLevelInfo : kEventLevelError,
                succeeded ? messages.succeeded : messages.failed, displayName, "", "", "");
}

const char* OutcomeWord(bool succeeded)
{
    return succeeded ? "successfully" : "failed";
}

const Json::Value* ResourceVariables(const Json::Value& data)
{
    return data.isNull() ? nullptr : &data;
}

bool IsStopRefused(OperationContext& context, const std::function<bool()>& stop)
{
    // An earlier refusal is set aside for the length of the stop, so a kErrPrecheck found
    // afterwards comes from this stop. If the stop leaves no error, the earlier code is put back.
    const bool refusedEarlier = context.GetErrorCode() == kErrPrecheck;
    if (refusedEarlier) {
        context.SetErrorData("code", kErrNone);
    }
    stop();
    const int code = context.GetErrorCode();
    if (refusedEarlier && code == kErrNone) {
        context.SetErrorData("code", kErrPrecheck);
    }
    return code == kErrPrecheck;
}

bool StartKeepingError(OperationContext& context, const std::function<bool()>& start)
{
    // This has to be a copy taken before the start, which may overwrite the error in the context.
    const Json::Value error = context.GetError();
    const bool started = start();
    context.SetData("error", error);
    return started;
}

void RestartSystemServices(std::uint32_t mask, bool reportFailure, OperationContext& context)
{
    // A manager keeps the first "services" that it is given, so each restart has its own.
    PackageManager manager;
    // The restart comes first in the condition, so it happens even when its failure is not to be
    // reported.
    if (!manager.RestartServicesAction(mask) && reportFailure) {
        context.SetError(kErrRestartServices, "failed to restart inst/uninst services");
        context.SetErrorData("services", manager.getJsonParam("services"));
    }
}

std::string ChangingUnitCause(const std::string& unit, const char* operation)
{
    return util::Format("unit=[%s] is starting or stopping: wait until 'systemctl is-active %s' says active "
                        "or inactive, then %s again.",
                        unit.c_str(), unit.c_str(), operation);
}

std::string ExistingPartOf(std::string path)
{
    // With only /a present, /a/b/c becomes /a/b and then /a. The length check ends the loop at
    // "/".
    while (!util::IsPresent(path) && path.size() > 1) {
        path = util::DirName(path);
    }
    return path;
}

std::uint64_t FreeBytesAt(const std::string& path)
{
    struct statvfs status {};
    // f_bfree includes the blocks reserved for root and counts units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000.
    return statvfs(path.c_str(), &status) == 0 ? std::uint64_t{status.f_bfree} * status.f_frsize : 0;
}

std::string VolumesCause(std::uint64_t bytes)
{
    std::vector<std::string> causes;
    for (const QUORMountVolInfo& volume : QUORMountVolAllEnum(kVolumeKindAll, kVolumeWithColdStorage)) {
        // A volume with exactly `bytes` free counts as full. One that is both full and read-only
        // is reported as EROFS.
        if (!volume.writable || volume.freeBytes <= bytes) {
            causes.push_back(util::Format("path=[%s] err=[%s]", volume.path.c_str(),
                                          std::strerror(volume.writable ? ENOSPC : EROFS)));
        }
    }
    return causes.empty() ? "no volume is mounted" : util::Join(causes, "; ");
}

void RemoveCarryOverFolder(const std::string& folder)
{
    // The package's account owns the folder and all in it: nothing there is followed.
    if (!folder.empty() && util::IsOwnFolder(util::DirName(folder)) && !util::RemoveTree(folder)) {
        PKG_LOG(LOG_ERR, "Failed to remove %s", folder.c_str());
    }
}

} // namespace QUORPackageCore
