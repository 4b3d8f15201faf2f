#include "quorpkg/workers/systemd_unit.h"

#include "quorpkg/privilege.h"
#include "quorpkg/resource.h"
#include "quorpkg/units.h"
#include "resource/resource_support.h"
#include "runcontrol/unit_file.h"
#include "runcontrol/unit_names.h"
#include "tool/package_origin.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "workers/shared_names.h"
#include "workers/strangers_requests.h"
#include "workers/systemd_unit_check.h"
#include "workers/worker_support.h"

#include <quor/fileop.h>
#include <quor/systemd.h>

namespace QUORPackageTool::Resource {
namespace {

// A stranger's units are named for its package and run as its account, so that they take no other unit's
// name and never act as root.
// Far more than a package runs: each is a unit file of root's that systemd loads, and the archive names them.
constexpr std::size_t kMaxStrangersUnits = 32;

std::string TooManyUnits(const std::string& pkg)
{
    PKG_LOG(LOG_ERR, "Refused the units of a package that the maker did not sign, more than %zu, pkg=[%s]",
            kMaxStrangersUnits, pkg.c_str());
    return util::Format(
        "conf/systemd holds more than %zu units; a package that the maker did not sign brings "
        "at most so many",
        kMaxStrangersUnits);
}

// "pkg-x.timer: AccuracySec should be ..."; nothing where the unit keeps to the rules.
std::optional<std::string> UnconfinedUnit(const std::string& pkg, const std::string& unit,
                                          const std::string& text, const Service::UnitAccount& account)
{
    const auto reason = Service::FindUnconfined(unit, text, pkg, account);
    if (!reason) {
        return std::nullopt;
    }
    PKG_LOG(LOG_ERR, "Refused unit %s of a package that the maker did not sign, %s, pkg=[%s]", unit.c_str(),
            reason->c_str(), pkg.c_str());
    return "conf/systemd/" + unit + ": " + *reason;
}

bool RefuseUnits(const std::string& cause, WorkerResp& resp)
{
    resp.SetI18NErrMsg("pkgmgr:setting_is_refused", "%s: %s", kSystemdUnitId, cause.c_str());
    return CORE_FAIL(CoreError::kBadArgument);
}

bool KeepsStrangersRules(const std::string& pkg, const std::vector<std::string>& units, WorkerResp& resp)
{
    if (units.size() > kMaxStrangersUnits) {
        return RefuseUnits(TooManyUnits(pkg), resp);
    }
    Json::Value privilege;
    if (!Privilege::GetPrivilege(pkg, privilege)) {
        PKG_LOG_CORE(LOG_ERR, "Failed to read the privilege of %s", pkg.c_str());
        return false;
    }
    const Service::UnitAccount account{Privilege::ResolveUserName(privilege, pkg),
                                       Privilege::ResolveGroupName(privilege, pkg)};
    const PackagePaths tree = PackagePaths::Installed(pkg);
    for (const std::string& unit : units) {
        const std::string path = tree.File("conf/systemd/" + unit);
        const util::UniqueFd file = util::OpenRootOnlyFile(tree.Dir(), path);
        const auto text = file ? util::ReadAll(file.Get(), kPackageFileLimit) : std::nullopt;
        if (!text) {
            PKG_LOG(LOG_ERR, "Refused %s, the package's account may change it (%m)", path.c_str());
            return CORE_FAIL(CoreError::kCopyFailed);
        }
        if (const auto cause = UnconfinedUnit(pkg, unit, *text, account)) {
            return RefuseUnits(*cause, resp);
        }
    }
    return true;
}

// To restore is to overwrite the units that exist and to enter an enabled package in its boot target anew.
bool InstallSystemdUnits(const std::string& pkg, bool restore, WorkerResp& resp)
{
    if (!SharedNames::Meet(pkg)) {
        return false;
    }
    // systemd runs what lies there as root.
    if (!TryMakeSystemFolder(Service::kLocalUnitDir)) {
        PKG_LOG_CORE(LOG_ERR, "Fail to mkdir [%s]", Service::kLocalUnitDir);
        return false;
    }
    std::vector<std::string> units;
    return Service::EnumAvailableUnits(pkg, units) &&
           (!IsStrangersPackage(pkg) || KeepsStrangersRules(pkg, units, resp)) &&
           Service::InstallAndGenerateUnits(pkg, units, restore);
}

} // namespace

std::optional<RefusedRequest> RefusedStrangersUnits(const std::string& pkg, const std::string& dir,
                                                    const Service::UnitAccount& account)
{
    std::vector<std::string> units = util::ListDirectory(dir).value_or(std::vector<std::string>());
    // The other units there are the account's own, for "systemd-user-unit".
    std::erase_if(units, [](const std::string& unit) { return !unit.starts_with("pkg-"); });
    const auto refused = [](const std::string& cause) {
        return RefusedRequest{"pkgmgr:setting_is_refused", std::string(kSystemdUnitId) + ": " + cause, cause,
                              "change the unit so"};
    };
    if (units.size() > kMaxStrangersUnits) {
        return refused(TooManyUnits(pkg));
    }
    for (const std::string& unit : units) {
        std::string path = dir;
        path.append("/").append(unit);
        const auto text = util::ReadRegularFile(path, kPackageFileLimit);
        if (const auto cause = UnconfinedUnit(pkg, unit, text.value_or(""), account)) {
            return refused(*cause);
        }
    }
    return std::nullopt;
}

int SystemdUnit::Acquire(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp& resp)
{
    return WorkerResult(InstallSystemdUnits(info.GetPkgName(), false, resp));
}

int SystemdUnit::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    std::vector<std::string> units;
    if (!Service::EnumAvailableUnits(info.GetPkgName(), units)) {
        return kWorkerFailed;
    }
    // A package that doesn't run may still be enabled. That outlasts an upgrade, but the next install after
    // an uninstall must not inherit it, and nothing runs on from its own units once their files are gone.
    if (info.GetActionType() == kTypeUninstall) {
        // A unit of that name that the package does not hold is the system's, and stays as it is.
        if (const std::string service = GetPackageUnitName(info.GetPkgName());
            SharedNames::Holds(SharedNames::kGeneratedUnit, info.GetPkgName(), service) &&
            QUORSystemdEnableStatusGet(service) == kUnitEnabled) {
            QUORSystemdDisable(service);
        }
        Service::StopOwnUnits(info.GetPkgName());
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
    WorkerResp unheard;
    return InstallSystemdUnits(pkg, true, unheard);
}

SystemdUnit::~SystemdUnit() = default;

int SystemdUnit::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                          WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

SystemdUnitCheck::~SystemdUnitCheck() = default;

int SystemdUnitCheck::Acquire(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    // A stranger's timers run with its package, which stops them as it stops, whatever their [Install] says:
    // nothing of a stranger's starts at boot on its own.
    const std::string& pkg = info.GetPkgName();
    return WorkerResult(Service::CheckOwnUnits(pkg) &&
                        (!IsStrangersPackage(pkg) || Service::StartOwnTimers(pkg)));
}

int SystemdUnitCheck::Rollback(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&)
{
    return kWorkerOk;
}

int SystemdUnitCheck::Release(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&)
{
    return kWorkerOk;
}

} // namespace QUORPackageTool::Resource
