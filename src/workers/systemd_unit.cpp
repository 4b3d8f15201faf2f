#include "quorpkg/workers/systemd_unit.h"

#include "quorpkg/resource.h"
#include "quorpkg/units.h"
#include "resource/resource_support.h"
#include "tool/package_paths.h"
#include "util/json.h"
#include "util/log.h"
#include "workers/worker_support.h"

#include <quor/fileop.h>
#include <quor/systemd.h>

namespace QUORPackageTool::Resource {
namespace {

// To restore is to overwrite the units that exist and to enter an enabled package in its boot target anew.
bool InstallSystemdUnits(const std::string& pkg, bool restore)
{
    // systemd runs what lies there as root.
    if (!TryMakeSystemFolder(Service::kLocalUnitDir)) {
        PKG_LOG_CORE(LOG_ERR, "Fail to mkdir [%s]", Service::kLocalUnitDir);
        return false;
    }
    std::vector<std::string> units;
    return Service::EnumAvailableUnits(pkg, units) && Service::InstallUnits(pkg, units, restore) &&
           Service::GenServiceUnit(pkg, restore, restore);
}

} // namespace

int SystemdUnit::Acquire(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    return WorkerResult(InstallSystemdUnits(info.GetPkgName(), false));
}

int SystemdUnit::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    std::vector<std::string> units;
    if (!Service::EnumAvailableUnits(info.GetPkgName(), units)) {
        return kWorkerFailed;
    }
    // A package that doesn't run may still be enabled. That outlasts an upgrade, but the next install after
    // an uninstall must not inherit it.
    if (const std::string service = GetPackageUnitName(info.GetPkgName());
        info.GetActionType() == kTypeUninstall && QUORSystemdEnableStatusGet(service) == kUnitEnabled) {
        QUORSystemdDisable(service);
    }
    Service::UnlinkAllUnits(info.GetPkgName(), units);
    return kWorkerOk;
}

bool RestoreSystemdUnit(const std::string& pkg)
{
    // Every package has units, whether or not it asks for them. Only a bad name or request stands in the way.
    Json::Value request;
    if (!GetRequestObject(pkg, kSystemdUnitId, request) && QLIBCErrGet() != CoreError::kFileNotFound &&
        QLIBCErrGet() != CoreError::kKeyNotFound) {
        return false;
    }
    return InstallSystemdUnits(pkg, true);
}

SystemdUnit::~SystemdUnit() = default;

int SystemdUnit::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                          WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
