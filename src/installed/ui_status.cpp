#include "installed/ui_status.h"

#include "core/package_read_lock.h"
#include "core/upgrade_record.h"
#include "quorpkg/context.h"
#include "quorpkg/intents.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_utils.h"
#include "quorpkg/queue.h"
#include "quorpkg/tool.h"
#include "tool/language.h"
#include "tool/package_paths.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/file.h>
#include <quor/process_runner.h>
#include <quor/system.h>
#include <quor/systemd.h>

#include <algorithm>

namespace QUOR_PACKAGE {
namespace {

using QUORPackageCore::Intent;
using QUORPackageCore::Modules;
using namespace QUORPackageTool;

constexpr char kHighAvailabilityPackage[] = "BundledPkg12";

struct ErrorStatus {
    PKG_ERRCODE code;
    const char* status;
    const char* detailKey = nullptr;
    const char* detail = nullptr;
};

constexpr ErrorStatus kErrorStatuses[] = {
    {kErrBroken, "broken"},
    {kErrNotInstalled, "non_installed"},
    {kErrNoControlScript, "NA"},
    {kErrArchMismatch, "broken", "broken_by", "arch"},
    {kErrVersionLimit, "version_limit", "limit_type", "version"},
    {kErrGeneral, "NA"},
    {kErrLimitNon, "version_limit", "limit_type", "non"},
    {kErrLimitSystem, "version_limit", "limit_type", "system"},
    {kErrStartFailed, "start_failed"},
    {kErrOsTooNew, "version_limit", "limit_type", "too_new"},
    {kErrOsTooOld, "version_limit", "limit_type", "too_old"},
    {kErrBrokenByOther, "broken_by_other"},
    {kErrStoppedByDepLimit, "stopped_by_dep_limit"},
    {kErrLimitUnknown, "version_limit", "limit_type", "unknown"},
};

bool HasPackagesTargetJob()
{
    using QUORUtils::ProcessRunner;
    ProcessRunner show =
        util::Runner("/bin/systemctl", {"systemctl", "show", "-p", "Job", "quor-packages.target"});
    if (const int code = show.run(ProcessRunner::Output::kCapture); code != 0) {
        PKG_LOG(LOG_ERR, "Failed to list package target job, code=[%d]", code);
        return false;
    }
    const std::string& output = show.getCapturedOutput();
    if (!util::Contains(output, "=")) {
        PKG_LOG(LOG_ERR, "Failed to parse systemctl show job output, output=[%s]", output.c_str());
        return false;
    }
    return output != "Job=\n";
}

void DumpServiceStatus(const std::string& language, bool runScript, const PackageInfo& info,
                       PackageManager& manager, Json::Value& out)
{
    std::map<std::string, PackageInfo> installed;
    if (PMSCheckPackage(info.package)) {
        installed.emplace(info.package, info);
    }
    if (bool running = false;
        manager.getServiceStatus(info.package, running, runScript, false, installed) && running) {
        out["status"] = "running";
    } else {
        PackageUtils::DumpErrorStatus(language, manager.getResult(), info, manager, out);
    }
}

bool IsWaitingToStart(const std::string& name)
{
    const std::string unit = GetPackageUnitName(name);
    return QUORSystemdEnableStatusGet(unit) == kUnitEnabled &&
           QUORSystemdActiveStatusGet(unit) == kUnitInactive;
}

void DumpInstallStatus(const std::string& name, const Intent& intent, Json::Value& out)
{
    const Json::Value status = intent.GetData("status");
    out["status"] = status.isString() ? status : "installing";
    out["installing_target"]["beta"] = intent.GetData("betaIncoming");
    if (const double progress = PMSGetProgress(name); progress != kNoProgress) {
        out["installing_progress"] = progress;
    }
}

// False when no operation in progress decides the status.
bool DumpIntentStatus(const std::string& name, Json::Value& out)
{
    QUORPackageCore::IntentService& intents = Modules::getIntentService();
    Intent intent;
    if (!intents.GetByName(name, intent)) {
        return false;
    }
    if (!IsProcessing(intent)) {
        // What a killed upgrade recorded is what its repeat needs to finish it.
        if (!HoldsUpgradeRecord(intent)) {
            intents.Remove(intent);
        }
        return false;
    }
    if (const Json::Value progress = intent.GetProperty("progress");
        progress.isDouble() && progress.asDouble() <= 1.0) {
        out["status"] = "downloading";
        out["progress"] = progress.asDouble();
        return true;
    }
    if (intent.GetData("installing") == Json::Value(true)) {
        DumpInstallStatus(name, intent, out);
        return true;
    }
    static constexpr std::pair<const char*, const char*> kActionStatuses[] = {
        {"start", "starting"}, {"stop", "stopping"}, {"uninstall", "uninstalling"}};
    for (const auto& [action, status] : kActionStatuses) {
        if (intent.GetAction() == action) {
            out["status"] = status;
            return true;
        }
    }
    return false;
}

void DumpQueueStatus(const std::string& name, Json::Value& out)
{
    for (const char* action : {"upgrade", "repair"}) {
        if (Modules::getPackageOperationQueueService().Contains(name, action)) {
            out["status"] = "queueing";
            out["queue_type"] = action;
            return;
        }
    }
}

} // namespace

bool PackageStartup::IsPending()
{
    if (!pending_.has_value()) {
        pending_ = HasPackagesTargetJob();
    }
    return *pending_;
}

void DumpFullStatus(const std::string& language, bool runScript, const PackageInfo& info,
                    PackageManager& manager, PackageStartup& startup,
                    const QUORPackageCore::PackageReadLock& lock, Json::Value& out)
{
    // What stands on disk is read in one moment: no operation begins on the package meanwhile. One that holds
    // it, or that begins on a package that has no lock file yet, writes its intent before its first step and
    // removes it after its last, so an intent that is there before or after the read says what it does.
    Json::Value writer;
    if (!lock.IsHeld() && DumpIntentStatus(info.package, writer)) {
        DumpServiceStatus(language, false, info, manager, out);
        out["status_origin"] = out["status"];
        for (const std::string& key : writer.getMemberNames()) {
            out[key] = writer[key];
        }
        return;
    }
    DumpServiceStatus(language, runScript, info, manager, out);
    out["status_origin"] = out["status"];
    if (startup.IsPending() && IsWaitingToStart(info.package)) {
        out["status"] = "starting";
    } else if (!DumpIntentStatus(info.package, out)) {
        DumpQueueStatus(info.package, out);
    }
}

void PackageUtils::DumpErrorStatus(const std::string& language, PKG_ERRCODE code, const PackageInfo& info,
                                   PackageManager& /*manager*/, Json::Value& out)
{
    const auto* row = std::ranges::find(kErrorStatuses, code, &ErrorStatus::code);
    if (row == std::end(kErrorStatuses)) {
        out["status"] = "stop";
        return;
    }
    out["status"] = row->status;
    if (row->detailKey) {
        out[row->detailKey] = row->detail;
    }
    if (code == kErrBrokenByOther) {
        std::vector<std::string> breakers;
        PackageManager().IsBrokenByOtherPkg(info.Basic(), &breakers, language.c_str());
        out["broken_by"] = joinStringArray(breakers, ", ");
    }
}

void PackageUtils::DumpStatusInfo(const std::string& language, bool runScript, const PackageInfo& info,
                                  PackageManager& manager, Json::Value& out)
{
    PackageStartup startup;
    const QUORPackageCore::PackageReadLock lock(info.package);
    DumpFullStatus(language, runScript, info, manager, startup, lock, out);
}

void PackageUtils::DumpStatusInfo(bool runScript, const PackageInfo& info, PackageManager& manager,
                                  Json::Value& out)
{
    DumpStatusInfo(kDefaultLanguage, runScript, info, manager, out);
}

void PackageUtils::DumpStatusSketch(const PackageInfo& info, Json::Value& out)
{
    const std::string& name = info.package;
    const bool running =
        (name == kHighAvailabilityPackage && QUORHAIsRunning() == 1) ||
        (util::IsPlainName(name) && QLIBCFileExist(PackagePaths::Installed(name).EnabledMarker()));
    out["status"] = running ? "running" : "stop";
}

void PackageUtils::GetStatusWithoutIntentAndScript(const PackageInfo& info,
                                                   QUORPackageOperation::OperationContext& context)
{
    PackageManager manager;
    Json::Value status;
    DumpServiceStatus(kDefaultLanguage, false, info, manager, status);
    if (status["status"] == "NA") {
        status["status"] = "stop";
    }
    for (const std::string& key : status.getMemberNames()) {
        context.SetData(key, status[key]);
    }
}

} // namespace QUOR_PACKAGE
