/*
 * Decides whether a package may be installed here, how it compares with the installed version, and
 * whether a listed package is to be treated as unavailable. The install checks run as a chain on
 * one PackageManager, and the first that fails ends it and leaves its error code and details in
 * the manager for the caller. The availability test takes a loaded record or a JSON entry and
 * brings both to one shared function. The remaining functions find active packages that depend on
 * given services and answer small questions about starting.
 */
#include "core/notify.h"
#include "quorpkg/archive_checks.h"
#include "quorpkg/dependency.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/tool.h"
#include "tool/result.h"
#include "util/json.h"
#include "util/text.h"

#include <algorithm>

namespace QUORPackageTool {
namespace {

// Longest text passed on for a mismatch of system names; a longer one is cut, a shorter one kept
// whole.
constexpr std::size_t kMaxOsMismatchText = 49;

bool CheckOsName(PackageManager& manager, PackageInfo& info)
{
    if (PMSCheckPackageAvailableInOS(info)) {
        return true;
    }
    const std::string current = PMSGetOSName();
    const std::string& required = info.extra->os_name;
    manager.insertMapParam("current_os", current);
    manager.insertMapParam("require_os", required);
    return Fail(manager, kErrOsUnsupported,
                (current + " is not in " + required).substr(0, kMaxOsMismatchText));
}

bool CheckOsVersion(PackageManager& manager, const PackageInfo& info)
{
    const int match = PMSComparePackageAndOSVersion(info);
    if (match == PKG_OS_FITS) {
        return true;
    }
    // Whatever neither fits nor is too new is reported as too old, so the bound shown is the one
    // that was broken: the maximum or the minimum version.
    const bool tooNew = match == PKG_OS_TOO_NEW;
    const OSVersionTriple& bound = tooNew ? info.extra->os_max_ver : info.extra->os_min_ver;
    // The build is padded to four digits: 7, 2 and 64 give 7.2-0064, while a build of 72806 is
    // printed in full.
    return Fail(manager, tooNew ? kErrOsTooNew : kErrOsTooOld,
                util::Format("%d.%d-%04d", bound.major, bound.minor, bound.build));
}

bool CheckPort(PackageManager& manager, const PackageInfo& info)
{
    return !PMSCheckPackagePortConflict(info) ||
           Fail(manager, kErrPortConflict, std::to_string(info.adminport));
}

bool CheckConflicts(PackageManager& manager, const PackageInfo& info, const char* language)
{
    std::string names;
    const bool conflict = PackageManager::arePackagesConflict(
        info.Basic(), info.install_conflict_packages, info.extra->install_break_packages,
        info.extra->install_replace_packages, names, language);
    // Refuses only if the conflict comes with names, as the names are the whole detail of the
    // error.
    return !conflict || names.empty() || Fail(manager, kErrConflict, names);
}

bool CheckServices(PackageManager& manager, const PackageInfo& info)
{
    const unsigned int stopped = PackageManager::checkServiceStarted(info.install_dep_services);
    return stopped == 0 || Fail(manager, kErrServicesNotStarted, stopped);
}

bool CheckNoDowngrade(PackageManager& manager, const PackageInfo& info)
{
    // A package that is not installed, or is installed in the same version, passes; only an older
    // candidate is refused.
    return manager.compareWithInstallPkgInfo(info) != kCandidateOlder || Fail(manager, kErrDowngrade);
}

bool IsUnavailable(const PackageBasicInfo& package, bool installable, const std::vector<std::string>& allowed,
                   const std::map<std::string, PackageInfo>& installed)
{
    // The allowed list overrides only this flag. A package on it can still be unavailable for the
    // two reasons below.
    if (!installable && std::ranges::find(allowed, package.name) == allowed.end()) {
        return true;
    }
    // Without a version there is nothing to hold against the limit, so that test is skipped.
    if (!package.version.empty() &&
        PMSThirdPartyCheckLimit(package.name.c_str(), package.version.c_str()) != PKG_LIMIT_NONE) {
        return true;
    }
    return PackageManager().IsBrokenByOtherPkg(package, installed, nullptr);
}

} // namespace

bool PackageManager::checkPkgInfoCanInstallEx(PackageInfo& info, const char* language)
{
    // The order decides which error is reported when several apply: a wrong system name hides a
    // port conflict, and a downgrade shows only if all else passes.
    return CheckOsName(*this, info) && CheckOsVersion(*this, info) && CanPackageStartInThisFirmware(info) &&
           CheckPort(*this, info) && CheckConflicts(*this, info, language) && CheckServices(*this, info) &&
           CheckNoDowngrade(*this, info);
}

bool PackageManager::checkPkgInfoCanInstall(PackageInfo& info, const char* language)
{
    const bool installable = checkPkgInfoCanInstallEx(info, language);
    Json::Value details;
    // Callers of this variant get one code for both version errors, with the details kept. Those
    // who need to know whether the system is too old or too new call checkPkgInfoCanInstallEx.
    if (const PKG_ERRCODE code = getResult(details); code == kErrOsTooNew || code == kErrOsTooOld) {
        setResult(kErrOsVersion, std::move(details));
    }
    return installable;
}

int PackageManager::compareWithInstallPkgInfo(const PackageInfo& info)
{
    PackageInfo installed;
    // Information that cannot be loaded counts as not installed.
    if (!getPackageInfo(info.package, installed, nullptr, InfoMask::kNone)) {
        return kCandidateNotInstalled;
    }
    if (info.Basic().compare(installed.Basic(), PKG_VERSION_EQ)) {
        return kCandidateSame;
    }
    // Equality is ruled out above, so not greater means older: candidate 1.2 against installed 1.3
    // gives kCandidateOlder.
    return info.Basic().compare(installed.Basic(), PKG_VERSION_GT) ? kCandidateNewer : kCandidateOlder;
}

bool PackageManager::IsPkgUnavailable(const PackageInfo& info, const std::vector<std::string>& allowed,
                                      const std::map<std::string, PackageInfo>& installed)
{
    // An empty name is unavailable at once, before the extra data is read.
    return info.package.empty() || IsUnavailable(info.Basic(), info.extra->ctl_install, allowed, installed);
}

bool PackageManager::IsPkgUnavailable(const Json::Value& package, const std::vector<std::string>& allowed,
                                      const std::map<std::string, PackageInfo>& installed)
{
    const auto name = util::OptionalTextMember(package, "package");
    if (!name) {
        return true;
    }
    const std::string version = util::TextMember(package, "version");
    // Only the exact text no marks the entry as not installable; any other value leaves it
    // installable.
    return IsUnavailable({*name, version}, util::StringMember(package, "ctl_install") != "no", allowed,
                         installed);
}

void PackageManager::getDepServicePkgs(const std::set<std::string>& services,
                                       std::vector<PackageInfo>& packages)
{
    // Matches are appended; what the vector already holds stays.
    for (const std::string& name : enumPackages(nullptr, InfoMask::kAll)) {
        PackageInfo info;
        const auto isNeeded = [&](const std::string& service) {
            return info.extra->start_dep_service_set.contains(service);
        };
        // Loading must come first, because the test for services reads the record through a
        // reference. The service state is queried last, only for packages that match. With no
        // services given, nothing matches.
        if (getPackageInfo(name, info, nullptr, InfoMask::kAll) && std::ranges::any_of(services, isNeeded) &&
            IsPackageServiceActive(name)) {
            packages.push_back(std::move(info));
        }
    }
}

bool PackageManager::canPackageRunAfterInstall(const PackageInfo& info)
{
    // A package that needs a reboot after its install cannot run right away, even if it is
    // startable.
    return info.startable && !info.install_reboot;
}

void NotifyStoppedByFirmware(const std::string& package)
{
    QUORPackageCore::NotifyDesktop(QUORPackageCore::kAdministrators, "PkgMgr_FailStartQvxVersion",
                                   {{"%PKG_NAME%", package}});
}

} // namespace QUORPackageTool
