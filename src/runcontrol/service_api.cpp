#include "quorpkg/units.h"

#include "quorpkg/privilege.h"
#include "resource/resource_support.h"
#include "runcontrol/unit_file.h"
#include "runcontrol/unit_job.h"
#include "runcontrol/unit_names.h"
#include "tool/package_origin.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"
#include "workers/shared_names.h"
#include "workers/worker_support.h"

#include <quor/exec.h>
#include <quor/file.h>
#include <quor/pkg_utils.h>
#include <quor/systemd.h>

#include <json/value.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool::Service {

namespace {

constexpr char kEnableStatusDir[] = "/usr/quor/etc/quorsystemd/enable-status-changed/";
// The record of which package installed each unit of kLocalUnitDir.
constexpr char kUnitHolders[] = "systemd-unit";

using Holding = Resource::NameHolders::Holding;
using UnitsStanding = std::map<std::string, std::vector<std::string>>;
namespace SharedNames = Resource::SharedNames;

bool CheckPackageName(const std::string& package)
{
    return util::IsPlainName(package) || CORE_FAIL(CoreError::kBadArgument);
}

std::string OwnUnitDir(const std::string& package)
{
    return PackagePaths::Installed(package).File("conf/systemd");
}

bool IsOwnUnit(const std::string& unit)
{
    return unit.starts_with("pkg-");
}

// The operating system's units begin with "pkg-" too, and a copy would take their place for every package.
bool IsForbiddenUnit(const std::string& unit)
{
    return !util::IsPlainName(unit) || unit == kRootTarget || unit == kVolumeTarget ||
           unit.starts_with(kFailureUnitPrefix);
}

bool UnlinkUnit(const std::string& unit)
{
    bool gone = true;
    for (const std::string& path : {kEnableStatusDir + unit, LocalUnitPath(unit)}) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            PKG_LOG(LOG_ERR, "Failed to unlink %s (%m)", path.c_str());
            QLIBC_SET_ERROR(CoreError::kRemoveFailed);
            gone = false;
        }
    }
    return gone;
}

// What systemd keeps of a unit beside its file, by folder, under a name that holds the unit's between these.
struct KeptState {
    const char* folder;
    std::string_view prefix;
    std::string_view suffix;
};
constexpr KeptState kKeptStates[] = {
    // The time at which a persistent timer last elapsed.
    {"/var/lib/systemd/timers", "stamp-", ""},
    // The settings that set-property gave the unit.
    {"/etc/systemd/system.control", "", ".d"},
    {"/run/systemd/system.control", "", ".d"},
};

// The unit, or an instance of it where it is a template: each is named for the package alone.
bool IsUnitOrInstance(std::string_view name, const std::string& unit)
{
    const std::size_t at = unit.find("@.");
    return name == unit || (at != std::string::npos && name.starts_with(unit.substr(0, at + 1)) &&
                            name.ends_with(unit.substr(at + 1)) && name.size() > unit.size());
}

// A next package of the name would inherit it, and so would a unit that the system names so later.
bool RemoveKeptState(const std::string& unit)
{
    bool gone = true;
    for (const KeptState& kept : kKeptStates) {
        const util::UniqueFd folder = util::OpenDirectoryAt(AT_FDCWD, kept.folder);
        const auto names = folder ? util::ListDirectory(folder.Get()) : std::nullopt;
        for (const std::string& name : names.value_or(std::vector<std::string>())) {
            std::string_view inner = name;
            if (!inner.starts_with(kept.prefix) || !inner.ends_with(kept.suffix)) {
                continue;
            }
            inner = inner.substr(kept.prefix.size(), inner.size() - kept.prefix.size() - kept.suffix.size());
            if (IsUnitOrInstance(inner, unit) && !util::RemoveTreeAt(folder.Get(), name)) {
                PKG_LOG(LOG_ERR, "Failed to remove %s/%s (%m)", kept.folder, name.c_str());
                gone = false;
            }
        }
    }
    return gone;
}

// A timer goes before its service, which it would start again. Each is disabled whatever its state says: a
// template shows none of its own, and disabling it takes the links of its instances too. The units of each
// kind stop together, so that the package holds the lock for its longest stop and not for their sum.
void StopAndDisable(const std::vector<std::string>& units, JobDeadline deadline)
{
    std::vector<std::string> timers;
    std::vector<std::string> others;
    for (const std::string& unit : units) {
        if (!QUORSystemdDisable(unit)) {
            PKG_LOG(LOG_ERR, "Failed to disable unit, unit=[%s]", unit.c_str());
        }
        const UnitState state = QUORSystemdActiveStatusGet(unit);
        if (state != kUnitInactive && state != kUnitUnreadable) {
            (unit.ends_with(".timer") ? timers : others).push_back(unit);
        }
    }
    for (const std::vector<std::string>* kind : {&timers, &others}) {
        if (!kind->empty() && !RunUnitJobs(*kind, UnitJob::kStop, deadline)) {
            PKG_LOG(LOG_ERR, "Failed to stop units, units=[%s]", util::Join(*kind, ",").c_str());
        }
    }
}

// Units installed before their holders were recorded: one that another package brings may be its own.
bool IsListedByAnother(const std::string& package, const std::string& unit)
{
    const auto names = util::ListDirectory(kPackagesDir);
    struct stat status {};
    return !names || std::ranges::any_of(*names, [&](const std::string& name) {
        return name != package &&
               lstat(PackagePaths::Installed(name).File("conf/systemd/" + unit).c_str(), &status) == 0;
    });
}

// systemd's record of a unit's enabling goes with the unit, which the gate removes only where it is the
// package's: a unit of the system's or another package's of that name is left alone.
bool ReleaseGeneratedUnit(const std::string& package, const std::string& unit)
{
    switch (SharedNames::Release(SharedNames::kGeneratedUnit, package, unit)) {
    case SharedNames::Released::kNothing:
        if (QLIBCFileExist(LocalUnitPath(unit))) {
            PKG_LOG(LOG_WARNING, "Kept a unit that is not the package's, pkg=[%s] unit=[%s]", package.c_str(),
                    unit.c_str());
        }
        return true;
    case SharedNames::Released::kDone:
        return UnlinkUnit(unit) && RemoveKeptState(unit);
    case SharedNames::Released::kFailed:
        return false;
    }
    return false;
}

// The generated units are named for the package, so they go also when nothing lists them any more.
bool UnlinkGeneratedUnits(const std::string& package)
{
    if (!util::IsPlainName(package)) {
        return true;
    }
    bool gone = ReleaseGeneratedUnit(package, GetPackageUnitName(package));
    // What a start or stop that was killed left for the unit to hand back.
    unlink(GetUnitEnvPath(package).c_str());
    if (const auto other = PackageSharingSlice(package); other && !other->empty()) {
        PKG_LOG(LOG_WARNING, "Kept the slice unit of another package, pkg=[%s] other=[%s]", package.c_str(),
                other->c_str());
    } else if (!IsSliceReserved(package)) {
        gone = ReleaseGeneratedUnit(package, PackageSliceName(package)) && gone;
    }
    return gone;
}

// Units that the package brings and holds, or that an older library, which recorded no holders, installed
// for it. The gate is asked first, so that it meets the package before this worker's record shows anything.
bool MayBeOwnUnit(const Resource::NameHolders& holders, const std::string& package, const std::string& unit)
{
    const bool olderRan = SharedNames::OlderLibraryRan(package, Resource::kSystemdUnitId);
    const Holding holding = holders.Of(unit, package);
    return holding == Holding::kOwn ||
           (holding == Holding::kNone && olderRan && !IsListedByAnother(package, unit));
}

// Listing a unit makes it nobody's: only the package that installed it removes it. A unit stays held until
// its file is gone, so that a repeat removes it.
bool UnlinkListedUnits(const std::string& package, const std::vector<std::string>& units)
{
    Resource::NameHolders holders(kUnitHolders);
    if (!holders) {
        return false;
    }
    bool gone = true;
    for (const std::string& unit : units) {
        if (!IsOwnUnit(unit) || IsForbiddenUnit(unit)) {
            continue;
        }
        if (!MayBeOwnUnit(holders, package, unit)) {
            PKG_LOG(LOG_WARNING, "Kept a unit that is not the package's, pkg=[%s] unit=[%s]", package.c_str(),
                    unit.c_str());
        } else if (!UnlinkUnit(unit) || !RemoveKeptState(unit) || !holders.Leave(unit, package)) {
            gone = false;
        }
    }
    return gone;
}

// No stranger keeps a name from the maker: a package of the maker's takes a unit that a stranger's package
// holds. That unit is stopped first, so that nothing of the stranger's runs on under the maker's unit.
bool TakeFromStranger(Resource::NameHolders& holders, const std::string& package, const std::string& unit)
{
    const std::string holder = holders.HolderOf(unit);
    if (IsStrangersPackage(package) || !IsStrangersPackage(holder)) {
        return false;
    }
    PKG_LOG(LOG_WARNING, "Took unit from a package that the maker did not sign, pkg=[%s] unit=[%s] from=[%s]",
            package.c_str(), unit.c_str(), holder.c_str());
    if (!RunUnitJob(unit, UnitJob::kStop)) {
        PKG_LOG(LOG_ERR, "Failed to stop unit, unit=[%s]", unit.c_str());
    }
    UnlinkUnit(unit);
    return holders.Leave(unit, holder);
}

// Its folders are root's then, and so is all that a unit of it can run.
bool AccountIsRoot(const std::string& package)
{
    Json::Value privilege;
    return Privilege::GetPrivilege(package, privilege) &&
           Privilege::GetDefaultIdentity(privilege) == QUOR::PkgUtils::RUN_AS_ROOT;
}

// The maker's word goes as far as the unit says; never as far as a file of the package's account, which
// root's systemd would run or follow as root.
bool KeepsAccountOut(const std::string& package, const std::string& unit, const std::string& text)
{
    if (AccountIsRoot(package)) {
        return true;
    }
    if (const auto reason = FindAccountPathRootUses(unit, text, PackageTrees(package))) {
        PKG_LOG(LOG_ERR, "Refused unit %s, %s, pkg=[%s]", unit.c_str(), reason->c_str(), package.c_str());
        return CORE_FAIL(CoreError::kBadArgument);
    }
    return true;
}

// What root's systemd runs of a stranger's unit is the text that was checked, confined further.
bool InstallStrangersUnit(const std::string& package, const std::string& unit, const std::string& text,
                          const std::string& destination)
{
    if (!WriteUnitFile(destination, ConfinedUnitText(unit, text, package))) {
        PKG_LOG(LOG_ERR, "Failed to link unit, pkg=[%s] unit=[%s]", package.c_str(), unit.c_str());
        return CORE_FAIL(CoreError::kCopyFailed);
    }
    return true;
}

bool InstallUnit(const std::string& package, const std::string& unit, bool overwrite)
{
    const std::string source = OwnUnitDir(package) + "/" + unit;
    const std::string destination = LocalUnitPath(unit);
    if (!overwrite && QLIBCFileExist(destination)) {
        PKG_LOG(LOG_ERR, "Destination systemd unit exist, dst=[%s]", destination.c_str());
        return false;
    }
    // Root's systemd runs the unit as it says, so it must be a file that the package's account cannot change,
    // and the copy is made from what was opened.
    const util::UniqueFd file = util::OpenRootOnlyFile(PackagePaths::Installed(package).Dir(), source);
    if (!file) {
        PKG_LOG(LOG_ERR, "Refused %s, the package's account may change it (%m)", source.c_str());
        return CORE_FAIL(CoreError::kCopyFailed);
    }
    const auto text = util::ReadAll(file.Get(), kPackageFileLimit);
    if (!text) {
        PKG_LOG(LOG_ERR, "Failed to read %s (%m)", source.c_str());
        return CORE_FAIL(CoreError::kCopyFailed);
    }
    if (!KeepsAccountOut(package, unit, *text)) {
        return false;
    }
    if (IsStrangersPackage(package)) {
        return InstallStrangersUnit(package, unit, *text, destination);
    }
    if (!QUOR::PkgUtils::InstallConfigFile(util::DescriptorPath(file.Get()), destination, 0, 0, 0644, true)) {
        PKG_LOG(LOG_ERR, "Failed to copy %s to %s", source.c_str(), destination.c_str());
        return CORE_FAIL(CoreError::kCopyFailed);
    }
    return true;
}

// A unit that systemd knows by the name, from a file or folder of drop-ins of the administrator's or the
// system's or as an alias, would be the one that the package's starts and stops, and its removal disables:
// the name is refused. Only a file of the package's own folder of units may be an older library's, which the
// holders' record judges.
// The units of the list that the package brings and nobody holds yet.
std::vector<std::string> UnheldUnits(const Resource::NameHolders& holders, const std::string& package,
                                     const std::vector<std::string>& units)
{
    std::vector<std::string> unheld;
    std::ranges::copy_if(units, std::back_inserter(unheld), [&](const std::string& unit) {
        return IsOwnUnit(unit) && !IsForbiddenUnit(unit) && holders.Of(unit, package) == Holding::kNone;
    });
    return unheld;
}

bool MayTakeUnitName(const std::string& package, const std::string& unit, const UnitsStanding& standing)
{
    const auto found = standing.find(unit);
    if (found == standing.end() || found->second == std::vector{LocalUnitPath(unit)}) {
        return true;
    }
    PKG_LOG(LOG_ERR,
            "Refused unit %s, systemd knows a unit of that name from %s, which is the system's or the "
            "administrator's; give the package's unit another name, pkg=[%s]",
            unit.c_str(), util::Join(found->second, ", ").c_str(), package.c_str());
    return CORE_FAIL(CoreError::kFileExists);
}

// Both are held before either is written: a unit of that name that is not the package's is the system's or
// another package's, such as the slice of a package whose name differs only in '-' and '_'.
std::vector<std::string> GeneratedUnits(const std::string& package)
{
    return {GetPackageUnitName(package), PackageSliceName(package)};
}

// The generated units that the package does not hold yet, which systemd is asked for.
std::vector<std::string> UnheldGeneratedUnits(const std::string& package)
{
    std::vector<std::string> unheld = GeneratedUnits(package);
    std::erase_if(unheld, [&](const std::string& unit) {
        return SharedNames::Holds(SharedNames::kGeneratedUnit, package, unit);
    });
    return unheld;
}

// `known` is what systemd said of the names, where the caller asked it already.
bool ClaimGeneratedUnits(const std::string& package, const UnitsStanding* known)
{
    const auto asked = known ? std::nullopt : WhereUnitsStand(UnheldGeneratedUnits(package));
    const UnitsStanding* standing = known ? known : asked ? &*asked : nullptr;
    if (!standing) {
        return CORE_FAIL(CoreError::kOpenFailed);
    }
    const std::vector<std::string> units = GeneratedUnits(package);
    for (const std::string& unit : units) {
        // A name that no unit of the package can carry is the claim's to refuse, and to say why.
        if (SharedNames::Encode(SharedNames::kGeneratedUnit, package, unit) &&
            !MayTakeUnitName(package, unit, *standing)) {
            PKG_LOG(LOG_ERR, "Refused to generate unit %s, it is not the package's, pkg=[%s]", unit.c_str(),
                    package.c_str());
            return false;
        }
    }
    // Both in one save of the record, and neither where one is refused.
    if (!SharedNames::ClaimEach(SharedNames::kGeneratedUnit, package, units)) {
        PKG_LOG(LOG_ERR, "Refused to generate units %s, they are not all the package's, pkg=[%s]",
                util::Join(units, ", ").c_str(), package.c_str());
        return false;
    }
    return true;
}

} // namespace

namespace {

bool GenerateServiceUnit(const std::string& package, bool overwrite, bool reEnable,
                         const UnitsStanding* known)
{
    if (!CheckPackageName(package)) {
        return false;
    }
    const bool exists = UnitGenerator::IsServicePathExists(package);
    if (!ClaimGeneratedUnits(package, known)) {
        return false;
    }
    if (overwrite || !exists) {
        UnitGenerator generator;
        if (!generator.Init(package, {}) || !generator.ToFile()) {
            PKG_LOG_CORE(LOG_ERR, "Failed to generate service unit for %s", package.c_str());
            return false;
        }
    }

    if (reEnable && QLIBCFileExist(PackagePaths::Installed(package).EnabledMarker())) {
        const std::string unit = GetPackageUnitName(package);
        if (!QUORSystemdDisableInGenerator(unit)) {
            PKG_LOG(LOG_ERR, "Failed to disable service [%s]", package.c_str());
            return false;
        }
        if (!QUORSystemdEnableInGenerator(unit)) {
            PKG_LOG(LOG_ERR, "Failed to enable service [%s]", package.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

bool GenServiceUnit(const std::string& package, bool overwrite, const bool& reEnable)
{
    return GenerateServiceUnit(package, overwrite, reEnable, nullptr);
}

bool EnumAvailableUnits(const std::string& package, std::vector<std::string>& units)
{
    if (!CheckPackageName(package)) {
        return false;
    }
    const std::string dir = OwnUnitDir(package);
    if (!QLIBCFileCheckDir(dir)) {
        units.clear();
        return true;
    }

    auto names = util::ListDirectory(dir);
    if (!names) {
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
        PKG_LOG_CORE(LOG_ERR, "Failed to enum units under %s", dir.c_str());
        return false;
    }
    units = std::move(*names);
    std::erase_if(units, [](const std::string& name) { return !IsOwnUnit(name); });
    return true;
}

namespace {

bool InstallUnitsKnowing(const std::string& package, const std::vector<std::string>& units, bool overwrite,
                         const UnitsStanding* known)
{
    if (!CheckPackageName(package)) {
        return false;
    }
    for (const std::string& unit : units) {
        if (IsOwnUnit(unit) && IsForbiddenUnit(unit)) {
            PKG_LOG(LOG_ERR, "Unit name is not allowed, pkg=[%s] unit=[%s]", package.c_str(), unit.c_str());
            return CORE_FAIL(CoreError::kBadArgument);
        }
    }

    // Held until the units are in place, so that no other package claims one of them meanwhile; the units
    // taken from strangers stop within one bound.
    const WholeJobDeadline bound;
    Resource::NameHolders holders(kUnitHolders);
    if (!holders) {
        return false;
    }
    // systemd is asked once for all the names that nobody holds yet.
    const auto asked = known ? std::nullopt : WhereUnitsStand(UnheldUnits(holders, package, units));
    const UnitsStanding* standing = known ? known : asked ? &*asked : nullptr;
    if (!standing) {
        return CORE_FAIL(CoreError::kOpenFailed);
    }
    std::vector<std::string> installed;
    const auto undo = [&] {
        for (const std::string& unit : installed) {
            UnlinkUnit(unit);
            holders.Leave(unit, package);
        }
        return false;
    };
    for (const std::string& unit : units) {
        if (!IsOwnUnit(unit)) {
            continue;
        }
        if (!MayTakeUnitName(package, unit, *standing)) {
            return undo();
        }
        // Another package's unit, or the system's, is not replaced, even by a restore.
        if (const Holding holding = holders.Of(unit, package);
            (holding == Holding::kOther && !TakeFromStranger(holders, package, unit)) ||
            (holding == Holding::kNone && QLIBCFileExist(LocalUnitPath(unit)) &&
             !MayBeOwnUnit(holders, package, unit))) {
            PKG_LOG(LOG_ERR, "Unit belongs to the system or another package, pkg=[%s] unit=[%s]",
                    package.c_str(), unit.c_str());
            QLIBC_SET_ERROR(CoreError::kFileExists);
            return undo();
        }
        if (!InstallUnit(package, unit, overwrite)) {
            return undo();
        }
        installed.push_back(unit);
        if (!holders.Claim(unit, package)) {
            return undo();
        }
    }
    return true;
}

} // namespace

bool InstallUnits(const std::string& package, const std::vector<std::string>& units, bool overwrite)
{
    return InstallUnitsKnowing(package, units, overwrite, nullptr);
}

bool InstallAndGenerateUnits(const std::string& package, const std::vector<std::string>& units, bool restore)
{
    if (!CheckPackageName(package)) {
        return false;
    }
    std::vector<std::string> unheld = UnheldGeneratedUnits(package);
    {
        const Resource::NameHolders holders(kUnitHolders);
        if (!holders) {
            return false;
        }
        std::ranges::copy(UnheldUnits(holders, package, units), std::back_inserter(unheld));
    }
    const auto standing = WhereUnitsStand(unheld);
    return (standing || CORE_FAIL(CoreError::kOpenFailed)) &&
           InstallUnitsKnowing(package, units, restore, &*standing) &&
           GenerateServiceUnit(package, restore, restore, &*standing);
}

void UnlinkAllUnits(const std::string& package, const std::vector<std::string>& units)
{
    UnlinkGeneratedUnits(package);
    UnlinkListedUnits(package, units);
}

bool RemovePackageUnits(const std::string& package)
{
    std::vector<std::string> units;
    const bool listed = EnumAvailableUnits(package, units);
    const bool generatedGone = UnlinkGeneratedUnits(package);
    return listed && UnlinkListedUnits(package, units) && generatedGone;
}

namespace {

// The units that the package brings and holds. The record is not held over what the caller does with them,
// which may take long: the names stay the package's meanwhile.
std::optional<std::vector<std::string>> HeldOwnUnits(const std::string& package)
{
    std::vector<std::string> units;
    if (!EnumAvailableUnits(package, units)) {
        return std::nullopt;
    }
    const Resource::NameHolders holders(kUnitHolders);
    if (!holders) {
        return std::nullopt;
    }
    std::erase_if(units, [&](const std::string& unit) {
        return IsForbiddenUnit(unit) || holders.Of(unit, package) != Holding::kOwn;
    });
    return units;
}

} // namespace

bool CheckOwnUnits(const std::string& package)
{
    auto units = HeldOwnUnits(package);
    if (!units) {
        return false;
    }
    std::erase_if(*units, [&](const std::string& unit) {
        const auto text = util::ReadRegularFile(LocalUnitPath(unit), kPackageFileLimit);
        return !text || KeepsAccountOut(package, unit, *text);
    });
    if (units->empty()) {
        return true;
    }
    // The name stays the package's until its removal, with nothing behind it.
    StopAndDisable(*units, NextJobDeadline());
    std::ranges::for_each(*units, UnlinkUnit);
    if (!QUORSystemdDaemonReload()) {
        PKG_LOG(LOG_ERR, "Failed to reload systemd, pkg=[%s] %s", package.c_str(),
                DaemonReloadFailure().c_str());
    }
    return CORE_FAIL(CoreError::kBadArgument);
}

void StopOwnUnits(const std::string& package, JobDeadline deadline)
{
    if (const auto units = HeldOwnUnits(package)) {
        StopAndDisable(*units, deadline);
    }
}

bool StartOwnTimers(const std::string& package, JobDeadline deadline)
{
    auto timers = HeldOwnUnits(package);
    if (!timers) {
        return false;
    }
    std::erase_if(*timers, [](const std::string& unit) { return !unit.ends_with(".timer"); });
    if (!timers->empty() && !RunUnitJobs(*timers, UnitJob::kStart, deadline)) {
        PKG_LOG(LOG_ERR, "Failed to start timers, units=[%s]", util::Join(*timers, ",").c_str());
        return false;
    }
    return true;
}

} // namespace QUORPackageTool::Service
