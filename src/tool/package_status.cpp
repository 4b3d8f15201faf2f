#include "quorpkg/arch.h"
#include "quorpkg/dependency.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/privilege.h"
#include "quorpkg/tool.h"
#include "tool/package_paths.h"
#include "tool/pkgtool.h"
#include "tool/result.h"
#include "tool/script_limits.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/file.h>
#include <quor/process_runner.h>
#include <quor/systemd.h>

namespace QUORPackageTool {
namespace {

using QUORUtils::ProcessRunner;

bool LoadInstalled(PackageManager& manager, const std::string& name, PackageInfo& info,
                   PKG_INFO_ADDITIONAL mask)
{
    if (!PMSCheckPackage(name)) {
        return Fail(manager, kErrNotInstalled);
    }
    return PackageManager::getInstallPackageInfo(name, info, nullptr, mask) || Fail(manager, kErrBroken);
}

bool HasUsableControlScript(PackageManager& manager, const std::string& name)
{
    if (!IsPackageTreeUsable(name)) {
        return Fail(manager, kErrBroken);
    }
    const std::string script = PackagePaths::Installed(name).ControlScript();
    if (!QLIBCFileExist(script)) {
        return Fail(manager, kErrNoControlScript);
    }
    if (!PMSCheckIsExec(script)) {
        PKG_LOG(LOG_ERR, "cannot run script [%s]", name.c_str());
        return Fail(manager, kErrBroken);
    }
    return true;
}

// The control script with `action`, its environment and the package's identity; nothing without the last.
std::optional<ProcessRunner> PrepareControlScript(const std::string& name, const PackageInfo& info,
                                                  const char* action)
{
    ProcessRunner runner =
        util::Runner(PackagePaths::Installed(name).ControlScript(), {kControlScriptName, action});
    runner.setLimits(kScriptQueryTimeLimit, kScriptQueryOutputLimit);
    PMSPrepareScriptEnv(info, runner);
    if (!Privilege::SetIdentity(runner, name, action, "")) {
        return std::nullopt;
    }
    return runner;
}

bool FitsSystem(PackageManager& manager, const PackageInfo& info)
{
    if (!PMSCheckPackageArchModelMatched(info)) {
        return Fail(manager, kErrArchMismatch);
    }
    if (!manager.CanPackageStartInThisFirmware(info)) {
        return false;
    }
    if (const int match = PMSComparePackageAndOSVersion(info); match != PKG_OS_FITS) {
        return Fail(manager, match == PKG_OS_TOO_NEW ? kErrOsTooNew : kErrOsTooOld);
    }
    return !manager.IsBrokenByOtherPkg(info.Basic(), nullptr, nullptr) || Fail(manager, kErrBrokenByOther);
}

bool HasNoFailureMarker(PackageManager& manager, const std::string& name)
{
    const PackagePaths paths = PackagePaths::Installed(name);
    const std::pair<std::string, PKG_ERRCODE> markers[] = {
        {paths.InstallingMarker(), kErrBroken},
        {paths.StoppedByDepLimitMarker(), kErrStoppedByDepLimit},
        {paths.StartFailedMarker(), kErrStartFailed},
    };
    for (const auto& [marker, code] : markers) {
        if (QLIBCFileExist(marker)) {
            return Fail(manager, code);
        }
    }
    return true;
}

// A script that was cut off reads as not running: its exit code is that of the kill.
int RunWithinLimits(ProcessRunner& script, const std::string& name, ProcessRunner::Output output)
{
    const int exitCode = script.run(output);
    if (script.wasCutOff()) {
        PKG_LOG(LOG_ERR, "Failed to query package status in time, killed %s, pkg=[%s]", kControlScriptName,
                name.c_str());
    }
    return exitCode;
}

// Records the script's exit code as the result.
bool RunStatusScript(PackageManager& manager, const std::string& name, const PackageInfo& info)
{
    auto script = PrepareControlScript(name, info, "status");
    if (!script) {
        PKG_LOG_CORE(LOG_ERR, "Failed to set identity for %s", name.c_str());
        return Fail(manager, kErrBadPackage);
    }
    const int exitCode = RunWithinLimits(*script, name, ProcessRunner::Output::kDiscard);
    if (exitCode == ProcessRunner::kNotStarted) {
        PKG_LOG(LOG_ERR, "Failed to query package status, %s", name.c_str());
        return Fail(manager, kErrGeneral);
    }
    if (exitCode == kErrBroken) {
        PKG_LOG(LOG_ERR, "Package is broken, %s, [%d]", name.c_str(), exitCode);
    }
    manager.setResult(static_cast<PKG_ERRCODE>(exitCode));
    return true;
}

bool AskUnitAndScript(PackageManager& manager, const std::string& name, const PackageInfo& info,
                      bool& running, bool runScript, bool checkUnit)
{
    const std::string unit = GetPackageUnitName(name);
    const UnitState state = QUORSystemdActiveStatusGet(unit);
    if (state == kUnitUnreadable) {
        PKG_LOG_CORE(LOG_ERR, "Failed to get status of %s", unit.c_str());
        return false;
    }
    if (state == kUnitActivating) {
        return Fail(manager, kErrActivating);
    }
    const bool active = state == kUnitActive;
    if (!runScript) {
        running = active;
        return true;
    }
    if (!RunStatusScript(manager, name, info)) {
        return false;
    }
    const PKG_ERRCODE exitCode = manager.getResult();
    if (checkUnit && active && exitCode != kErrNone) {
        PKG_LOG(LOG_ERR, "Package %s stops but service %s start, ret=[%d]", name.c_str(), unit.c_str(),
                exitCode);
        return Fail(manager, kErrStoppedButActive);
    }
    running = active && exitCode == kErrNone;
    return true;
}

PKG_STATUS StatusOfExitCode(int exitCode)
{
    switch (exitCode) {
    case kStatusScriptExit1:
    case kStatusScriptExit2:
    case kStatusBroken:
        return static_cast<PKG_STATUS>(exitCode);
    default:
        return kStatusStopped;
    }
}

PKG_STATUS StatusOfFailure(PKG_ERRCODE code)
{
    switch (code) {
    case kErrGeneral:
        return kStatusSystemError;
    case kErrNoControlScript:
        return kStatusNoControlScript;
    case kErrNotInstalled:
        return kStatusNotInstalled;
    case kErrBroken:
    case kErrArchMismatch:
    case kErrOsTooNew:
    case kErrOsTooOld:
    case kErrBrokenByOther:
        return kStatusBroken;
    case kErrVersionLimit:
        return kStatusLimitVersion;
    case kErrLimitSystem:
        return kStatusLimitSystem;
    case kErrLimitNon:
    case kErrLimitUnknown:
        return kStatusLimitNon;
    default:
        return kStatusStopped;
    }
}

} // namespace

std::string PackageManager::getServiceScript(const std::string& name,
                                             const std::map<std::string, PackageInfo>& installed)
{
    if (!util::IsPlainName(name) || !installed.contains(name)) {
        setResult(kErrNotInstalled);
        return {};
    }
    return HasUsableControlScript(*this, name) ? PackagePaths::Installed(name).ControlScript() : "";
}

std::string PackageManager::getServiceScript(const std::string& name, PackageInfo& info)
{
    const bool usable =
        LoadInstalled(*this, name, info, InfoMask::kAll) && HasUsableControlScript(*this, name);
    return usable ? PackagePaths::Installed(name).ControlScript() : "";
}

bool PackageManager::getServiceStatus(const std::string& name, bool& running, bool runScript, bool checkUnit,
                                      const std::map<std::string, PackageInfo>& installed)
{
    running = false;
    setResult(kErrGeneral);
    if (!getServiceScript(name, installed).empty()) {
        const PackageInfo& info = installed.at(name);
        if (FitsSystem(*this, info) && HasNoFailureMarker(*this, name) &&
            AskUnitAndScript(*this, name, info, running, runScript, checkUnit)) {
            return true;
        }
    }
    if (checkUnit && getResult() != kErrNotInstalled &&
        QUORSystemdActiveStatusGet(GetPackageUnitName(name)) == kUnitActive) {
        setResult(kErrStoppedButActive);
    }
    return false;
}

bool PackageManager::getServiceStatus(const std::string& name, bool& running, bool runScript, bool checkUnit)
{
    running = false;
    std::map<std::string, PackageInfo> installed;
    return LoadInstalled(*this, name, installed[name], InfoMask::kAllButIcon) &&
           getServiceStatus(name, running, runScript, checkUnit, installed);
}

bool PackageManager::getServiceStatus(const std::string& name, bool& running, bool runScript)
{
    return getServiceStatus(name, running, runScript, false);
}

int PackageManager::getPkgStatus(const std::string& name)
{
    bool running = false;
    if (!getServiceStatus(name, running, true)) {
        return StatusOfFailure(getResult());
    }
    return running ? kStatusRunning : StatusOfExitCode(getResult());
}

bool PackageManager::getPkgRoughStatus(const std::string& name, int& rough)
{
    switch (getPkgStatus(name)) {
    case kStatusRunning:
        rough = kRoughRunning;
        return true;
    case kStatusScriptExit1:
    case kStatusScriptExit2:
    case kStatusStopped:
        rough = kRoughStopped;
        return true;
    case kStatusNotInstalled:
        rough = kRoughNotInstalled;
        return true;
    case kStatusBroken:
    case kStatusLimitVersion:
    case kStatusLimitSystem:
    case kStatusLimitNon:
        rough = kRoughBroken;
        return true;
    case kStatusSystemError:
        PKG_LOG(LOG_ERR, "system error, can't get status of pkg: [%s]", name.c_str());
        return false;
    default:
        PKG_LOG(LOG_ERR, "unknown status: [%s]", name.c_str());
        return false;
    }
}

bool PackageManager::GetPackageStatus(const std::string& name, int& exitCode)
{
    PackageInfo info;
    if (getServiceScript(name, info).empty() || !CheckPackageStartable(info, kTypeNone)) {
        return false;
    }
    auto script = PrepareControlScript(name, info, "status");
    if (!script) {
        PKG_LOG_CORE(LOG_ERR, "Failed to set identity for [%s]", name.c_str());
        return Fail(*this, kErrBadPackage);
    }
    exitCode = RunWithinLimits(*script, name, ProcessRunner::Output::kDiscard);
    if (exitCode == ProcessRunner::kNotStarted) {
        PKG_LOG(LOG_ERR, "Failed to query package status, [%s]", name.c_str());
        return Fail(*this, kErrGeneral);
    }
    return true;
}

bool PackageManager::IsPackageServiceActive(const std::string& name)
{
    if (!util::IsPlainName(name) || !QLIBCFileCheckDir(PackagePaths::Installed(name).Dir())) {
        return Fail(*this, kErrNotInstalled);
    }
    const bool active = QUORSystemdActiveStatusGet(GetPackageUnitName(name)) == kUnitActive;
    setResult(active ? kErrNone : kErrUnitNotActive);
    return active;
}

bool PackageManager::isServiceEnabled(const char* name)
{
    return IsPackageServiceActive(util::OrEmpty(name));
}

std::string PackageManager::getPackageLog(const std::string& name, bool quiet)
{
    PackageInfo info;
    if (getServiceScript(name, info).empty()) {
        return {};
    }
    auto script = PrepareControlScript(name, info, "log");
    if (!script) {
        PKG_LOG_CORE(LOG_ERR, "Failed to set identity for %s", name.c_str());
        setResult(kErrBadPackage);
        return {};
    }
    if (RunWithinLimits(*script, name, ProcessRunner::Output::kCapture) != 0) {
        if (!quiet) {
            PKG_LOG(LOG_ERR, "Failed to query package status, %s", name.c_str());
        }
        setResult(quiet ? kErrNone : kErrGeneral);
        return {};
    }
    std::string log = script->getCapturedOutput();
    if (log.ends_with('\n')) {
        log.pop_back();
    }
    setResult(kErrNone);
    return log;
}

std::string PackageManager::getPackageLog(const std::string& name)
{
    return getPackageLog(name, false);
}

} // namespace QUORPackageTool
