/*
 * Turns what a package declares about itself into the text of two systemd units, a service and a
 * slice, and writes them to the local unit folder. Init must succeed first: it reads the INFO and
 * the resource request into the members that the const getters then draw on. For either unit,
 * GetContent builds the tool's own settings, lays the package's override over them and formats the
 * result. Packages from strangers get the same unit, but with capped timeouts and no early start.
 */
#include "quorpkg/units.h"

#include "quorpkg/builtin.h"
#include "quorpkg/package_info.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/services.h"
#include "runcontrol/unit_file.h"
#include "runcontrol/unit_names.h"
#include "tool/package_origin.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/temporary.h"

#include <quor/file.h>
#include <quor/fileop.h>
#include <quor/key_value.h>

#include <boost/property_tree/ptree.hpp>

namespace QUORPackageTool::Service {

using boost::property_tree::ptree;

namespace {

// Init asks the loader for these fields and no others, so a new use of an INFO field in Init needs
// its flag added here.
constexpr PKG_INFO_ADDITIONAL kUnitFields = InfoMask::kDisplayName | InfoMask::kStartDependentServices |
                                            InfoMask::kDependentPackages | InfoMask::kInstallType |
                                            InfoMask::kQvxApps;
constexpr std::size_t kMaxServiceListLength = 255;
// Kept as text because it goes into the unit as it stands; CapTimeouts parses the same constant,
// so default and ceiling cannot drift apart.
constexpr char kTimeoutSeconds[] = "3600";
// SELF comes from the Service.Environment line. The && ties the marker to the outcome: a failed
// start leaves no new "enabled" file, and a failed stop leaves the old one in place.
constexpr char kStartCommand[] =
    R"(/bin/bash -c "/usr/quor/sbin/quorpkgctl start $SELF && /bin/touch /var/packages/$SELF/enabled")";
constexpr char kStopCommand[] =
    R"(/bin/bash -c "/usr/quor/sbin/quorpkgctl stop $SELF && /bin/rm -f /var/packages/$SELF/enabled")";

// A request that cannot be read may ask for a database, so it counts as one that does.
bool NeedsDatabase(const PackagePaths& registry)
{
    const std::string resourcePath = registry.Resource();
    if (!QLIBCFileExist(resourcePath)) {
        return false;
    }
    // An older version left a registry that the package's account may write.
    const auto request = util::LoadJsonFileWithin(registry.Dir(), resourcePath, kPackageFileLimit);
    if (!request) {
        PKG_LOG(LOG_ERR, "Failed to read %s (error code=%m)", resourcePath.c_str());
        return true;
    }
    // The key's presence decides; what it holds is not looked at here.
    return util::HasMember(*request, "pgsql-db");
}

// A stranger's start or stop ends within the unit's own limit, as it does without a setting: with a longer
// one, or none, systemd would wait as long with the package's lock held.
void CapTimeouts(ptree& conf)
{
    static const double kLongest = std::stod(kTimeoutSeconds);
    const auto service = conf.find("Service");
    if (service == conf.not_found()) {
        return;
    }
    // Rewrites whatever key it finds under Service, so it relies on the allowed list in
    // GetOverrideServiceConf naming nothing but timeouts there. Another kind of key would have its
    // value replaced by 3600 too.
    for (auto& [key, value] : service->second) {
        const auto seconds = SpanSeconds(value.data());
        // 600 seconds stays and so does 3600 itself, while 7200, 0 or a text that SpanSeconds
        // gives no value for becomes 3600.
        if (!seconds || *seconds <= 0 || *seconds > kLongest) {
            value.data() = kTimeoutSeconds;
        }
    }
}

} // namespace

// Both failure returns come before the first change to a member, so a failed call leaves the
// generator as it was. The unit sets are added to and not cleared, so use a fresh generator for
// each package.
bool UnitGenerator::Init(const std::string& package, const std::string& dir)
{
    // The name becomes part of file paths, unit names and the SELF setting, so it is checked
    // before any of them is built.
    if (!util::IsPlainName(package) || !IsUnitSafeName(package) || IsSliceReserved(package)) {
        return CORE_FAIL(CoreError::kBadArgument);
    }

    // The folder given here serves the INFO and the resource file; overrides are read from the
    // installed package whatever it is.
    const PackagePaths paths = dir.empty() ? PackagePaths::Installed(package) : PackagePaths::At(dir);
    PackageInfo info;
    std::string restarted;
    if (!PMSLoadPKGInfoFile(paths.Dir(), info, nullptr, kUnitFields) ||
        QLIBCFileGetKeyValue(paths.Info(), "startstop_restart_services", restarted, kMaxServiceListLength) <
            0) {
        return false;
    }

    for (const PackageBasicInfo& dependency : info.install_dep_packages) {
        // A package that lists itself would otherwise get a unit that must already be active
        // before it can start.
        if (dependency.name != package) {
            dependUnits_.insert(GetPackageUnitName(dependency.name));
        }
    }
    for (const std::string& unit : info.extra->start_dep_service_set) {
        // A unit that is neither kind could go in neither Requisite nor Wants, so it is dropped;
        // ssh-shell is one such name.
        if (IsServiceRequisitable(unit) || IsServiceWantable(unit)) {
            systemUnits_.insert(unit);
        }
    }
    // Services the package restarts when it starts or stops count as start dependencies as well.
    systemUnits_.merge(PackageManager::getServiceSetFromString(restarted.c_str()));
    if (NeedsDatabase(paths)) {
        systemUnits_.insert(kPgsqlAdapterUnit);
    }

    packageName_ = package;
    displayName_ = info.displayname;
    appName_ = info.qvxappname;
    isSystemPackage_ = info.install_type == "system";
    return true;
}

std::string UnitGenerator::GetServicePath(const std::string& package)
{
    return LocalUnitPath(GetPackageUnitName(package));
}

std::string UnitGenerator::GetSlicePath(const std::string& package)
{
    return LocalUnitPath(PackageSliceName(package));
}

bool UnitGenerator::IsServicePathExists(const std::string& package)
{
    return QLIBCFileExist(GetServicePath(package));
}

// Always returns true; the bool result is there so that it fits ConfGetter beside the override
// readers, which can fail.
bool UnitGenerator::GetOriginalServiceConf(ptree& conf) const
{
    // The maker's packages of these names start first; a stranger's takes its turn with all others.
    const bool highPriority =
        PackageBuiltin::IsHighPriorityPackage(packageName_) && !IsStrangersPackage(packageName_);
    const std::string storage = isSystemPackage_ ? kRootTarget : kVolumeTarget;

    std::set<std::string> wants;
    std::set<std::string> requisite = dependUnits_;
    std::set<std::string> after = dependUnits_;
    // Requisite makes a start fail at once if the unit is not active, while Wants pulls the unit
    // in and tolerates its failure. Neither sets an order, so each unit goes into After too. With
    // nginx.service and getty.target, the first lands in Requisite, the second in Wants, and both
    // in After.
    for (const std::string& unit : systemUnits_) {
        if (IsServiceWantable(unit)) {
            wants.insert(unit);
        }
        if (IsServiceRequisitable(unit)) {
            requisite.insert(unit);
        }
        after.insert(unit);
    }
    after.insert(storage);
    if (!highPriority) {
        after.insert("quor-login.target");
    }

    // The property tree splits these paths at the dot into section and key.
    conf.put("Unit.Description", packageName_ + "'s service unit");
    conf.put("Unit.Requires", storage);
    conf.put("Unit.Wants", util::Join(wants, " "));
    conf.put("Unit.Requisite", util::Join(requisite, " "));
    conf.put("Unit.After", util::Join(after, " "));
    conf.put("Unit.OnFailure", kFailureUnitPrefix + packageName_ + ".service");
    // The control command exits once the package is up, so RemainAfterExit is what keeps the unit
    // active afterwards. Without it the unit would fall back to inactive, and status queries would
    // take a started package for a stopped one.
    conf.put("Service.Type", "oneshot");
    conf.put("Service.RemainAfterExit", "yes");
    conf.put("Service.Environment", "SELF=" + packageName_);
    conf.put("Service.ExecStart", kStartCommand);
    conf.put("Service.TimeoutStartSec", kTimeoutSeconds);
    conf.put("Service.TimeoutStopSec", kTimeoutSeconds);
    conf.put("Service.ExecStop", kStopCommand);
    conf.put("Service.Slice", PackageSliceName(packageName_));
    // Takes effect when the unit is enabled, which a user's start does after the unit has come up.
    conf.put("Install.WantedBy",
             highPriority ? "quor-high-priority-packages.target" : "quor-low-priority-packages.target");
    conf.put("X-Quorvane.Name", displayName_);
    return true;
}

bool UnitGenerator::GetOriginalSliceConf(ptree& conf) const
{
    conf.put("Unit.Description", packageName_ + "'s slice");
    conf.put("X-Quorvane.Name", displayName_);
    conf.put("X-Quorvane.AppId", appName_);
    return true;
}

std::string UnitGenerator::GetOverridePath(const std::string& file) const
{
    return PackagePaths::Installed(packageName_).File("conf/systemd/override/" + file);
}

bool UnitGenerator::GetOverrideServiceConf(ptree& conf) const
{
    static const AllowedKeys allowed = {{"Service", {"TimeoutSec", "TimeoutStopSec", "TimeoutStartSec"}},
                                        {"X-Quorvane", {}}};
    if (!ReadOverrideConf(PackagePaths::Installed(packageName_).Dir(), GetOverridePath("pkg-service"),
                          allowed, conf)) {
        return false;
    }
    if (IsStrangersPackage(packageName_)) {
        CapTimeouts(conf);
    }
    return true;
}

bool UnitGenerator::GetOverrideSliceConf(ptree& conf) const
{
    static const AllowedKeys allowed = {{"X-Quorvane", {}}};
    return ReadOverrideConf(PackagePaths::Installed(packageName_).Dir(), GetOverridePath("pkg-slice"),
                            allowed, conf);
}

// Either getter failing gives empty text, so an override that cannot be read does not quietly
// yield a unit without its changes.
std::string UnitGenerator::GetContent(ConfGetter original, ConfGetter overrides) const
{
    ptree changes;
    ptree conf;
    if (!(this->*overrides)(changes) || !(this->*original)(conf)) {
        return {};
    }
    MergeConf(conf, changes);
    return FormatUnit(conf, packageName_);
}

std::string UnitGenerator::GetServiceContent() const
{
    return GetContent(&UnitGenerator::GetOriginalServiceConf, &UnitGenerator::GetOverrideServiceConf);
}

std::string UnitGenerator::GetSliceContent() const
{
    return GetContent(&UnitGenerator::GetOriginalSliceConf, &UnitGenerator::GetOverrideSliceConf);
}

bool UnitGenerator::GenService() const
{
    return WriteUnitFile(GetServicePath(packageName_), GetServiceContent());
}

bool UnitGenerator::GenSlice() const
{
    return WriteUnitFile(GetSlicePath(packageName_), GetSliceContent());
}

bool UnitGenerator::ToFile() const
{
    if (QUORFSMkdirP(kLocalUnitDir, kKeepOwner, kKeepGroup, 0755) < 0) {
        PKG_LOG_CORE(LOG_ERR, "Failed to mkdir, path=[%s]", kLocalUnitDir);
        return false;
    }
    // Both take effect together, at the next reload, so one flush of their folder does for both.
    util::FolderFlushes flushes;
    // Stops at the first failure, so the service file may already be written when this returns
    // false.
    return GenService() && GenSlice() && flushes.Flush();
}

} // namespace QUORPackageTool::Service
