#include "lifecycle/pkgverify.h"

#include "lifecycle/extracted_archive.h"
#include "lifecycle/lifecycle_support.h"
#include "lifecycle/third_party_rules.h"
#include "metadata/info_refusal.h"
#include "metadata/pkgdependence.h"
#include "quorpkg/arch.h"
#include "quorpkg/archive_checks.h"
#include "quorpkg/configuration.h"
#include "quorpkg/context.h"
#include "quorpkg/dependency.h"
#include "quorpkg/files.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/privilege.h"
#include "quorpkg/tool.h"
#include "quorpkg/volumes.h"
#include "resource/request_keys.h"
#include "resource/resource_support.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/ini.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "util/text.h"
#include "workers/strangers_requests.h"

#include <quor/file.h>
#include <quor/process_runner.h>
#include <quor/volume.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace QUORPackageCore {

using namespace QUORPackageTool;

namespace {

constexpr char kOnSystemPartition[] = "system";
// The registry's files of one package: INFO with its icons, scripts, settings and wizards.
constexpr std::uint64_t kRegistryRoom = 10ULL << 20;
// The package's settings folder, and the operation's queue and progress records.
constexpr std::uint64_t kStateRoom = 1ULL << 20;

// What every install and upgrade writes outside the package's volume.
struct SystemFolder {
    const char* path;
    std::uint64_t room;
};

constexpr SystemFolder kSystemFolders[] = {
    {kPackagesDir, kRegistryRoom},
    {"/usr/quor/etc/packages", kStateRoom},
    {"/run/quorpkg", kStateRoom},
};

std::string OsVersionText(const OSVersionTriple& version, int update)
{
    const std::string text = util::Format("%d.%d-%d", version.major, version.minor, version.build);
    return update == 0 || update == kAnyOsUpdate ? text : text + util::Format("(update %d)", update);
}

// An interrupted upgrade may have removed the payload, and then only the data tells where the package lives.
std::string InstalledLocation(const std::string& name)
{
    const std::string target = PMSGetPackageTarget(name);
    const std::string data = PackagePaths::Installed(name).Var();
    return target.empty() && QLIBCFileCheckDir(data) ? PMSReadLink(data) : target;
}

std::string RunningOsText()
{
    return util::Format("%d.%d-%d", getOSVersionKey("major"), getOSVersionKey("minor"),
                        getOSVersionKey("buildnumber"));
}

// The MD5 of a payload whose checksum does not match, as the user compares it; empty when it cannot be read.
std::string PayloadDigest(const std::string& payload)
{
    constexpr char kOpenSsl[] = "/usr/bin/openssl";
    QUORUtils::ProcessRunner digest = util::Runner(kOpenSsl, {kOpenSsl, "md5", "-r", "--", payload});
    digest.run(QUORUtils::ProcessRunner::Output::kCapture);
    const std::string line = digest.getCapturedOutput();
    return line.substr(0, std::min(line.find(' '), line.size()));
}

// The installed packages that give the port as theirs; the port may be a service's of the system as well.
std::string PortHolders(const std::string& package, int port)
{
    std::vector<std::string> holders;
    for (const std::string& name : util::ListDirectory(kPackagesDir).value_or(std::vector<std::string>())) {
        PackageInfo installed;
        if (name != package &&
            PackageManager::getInstallPackageInfo(name, installed, nullptr, InfoMask::kAll) &&
            installed.adminport == port) {
            holders.push_back(name);
        }
    }
    return util::Join(holders, ", ");
}

constexpr char kMakersKey[] = "/usr/quor/etc/keys/maker.pub";

// What the parts of the system that read conf/privilege know; each passes over any other key.
constexpr std::string_view kPrivilegeKeys[] = {
    "defaults", "username",   "groupname",   "join-groupname",      "join-pkg-groupnames",
    "tool",     "executable", "ctrl-script", "privilege-migration",
};

// The archive tool tells the maker's signature from a broken one and from any other, and nothing more: an
// archive without one, one signed with another key, and one whose signature went when a member was
// replaced after the signing are alike to it.
std::string AsStrangers(const std::string& cause, const char* otherwise)
{
    const char* why =
        IsFileExists(kMakersKey)
            ? "no signature, signed with a key that /usr/quor/etc/keys/maker.pub does not hold, "
              "or its signature was dropped when a member was replaced after the signing"
            : "this system has no /usr/quor/etc/keys/maker.pub to know the maker's signature by";
    return cause + "; the archive is not signed by the maker (" + why +
           "), so a stranger's rules apply: sign it with the maker's key, or " + otherwise;
}

// A key spelt wrongly would install as if it were not there, and a file that is no JSON as if it were empty.
std::optional<std::string> PrivilegeFault(const std::string& path)
{
    if (!IsFileExists(path)) {
        return std::nullopt;
    }
    const auto text = util::ReadRegularFile(path, kPackageFileLimit);
    if (!text) {
        return std::strerror(errno);
    }
    std::string errors;
    const auto privilege = util::ParseJson(*text, &errors);
    if (!privilege) {
        // "* Line 1, Column 2\n  Syntax error: ..." on one line.
        std::ranges::replace(errors, '\n', ' ');
        return util::Trim(errors.starts_with("* ") ? errors.substr(2) : errors);
    }
    if (!privilege->isObject()) {
        return privilege->isNull()
                   ? std::nullopt
                   : std::optional<std::string>(
                         "it holds no object, such as {\"defaults\": {\"run-as\": \"package\"}}");
    }
    for (const std::string& key : privilege->getMemberNames()) {
        if (std::ranges::find(kPrivilegeKeys, key) == std::end(kPrivilegeKeys)) {
            return key + " is no key of conf/privilege; its keys are " + util::Join(kPrivilegeKeys, ", ") +
                   ": check the spelling, or take it out";
        }
    }
    return std::nullopt;
}

} // namespace

QbxVerification::QbxVerification(PackageManager& manager, ConfigurationService& configuration,
                                 PackageExtractResult& extracted, PackageVerifyResult& verdict,
                                 QUORPackageOperation::OperationContext& context)
    : manager_(manager), configuration_(configuration), extracted_(extracted), info_(extracted.archiveInfo),
      verdict_(verdict), context_(context)
{
}

bool QbxVerification::Run(const std::string& language, const std::string& archive,
                          const std::string& requestedVolume)
{
    Classify();
    verdict_.targetVolume.clear();
    return EstimateSize(archive) && CheckRootSpace() && ChooseVolume(requestedVolume) &&
           CheckVolumeFolders() && CheckInfo() && CheckPrivileges() && CheckUiLinks() && CheckPayload() &&
           CheckNoDowngrade() && CheckVersionLimit() && CheckOperatingSystem() && CheckPlatform() &&
           CheckPort() && CheckConflicts(language) && CheckDistinctSystemNames() && CheckRequiredServices() &&
           CheckRequiredPackages() && CheckScripts() && CheckNoCycle() && CheckWorkers() &&
           CheckResourceRequest() && CheckWorkerRefusals();
}

bool QbxVerification::StillHolds(const std::string& language)
{
    const int kind = verdict_.kind;
    const std::string version = extracted_.installedInfo.version;
    extracted_.installedInfo = {};
    Classify();
    if (verdict_.kind != kind || extracted_.installedInfo.version != version) {
        PKG_LOG(LOG_ERR, "The installed package changed before the lock, pkg=[%s]", info_.package.c_str());
        return false;
    }
    return CheckNoDowngrade() && CheckPort() && CheckConflicts(language) && CheckDistinctSystemNames() &&
           CheckRequiredPackages() && CheckNoCycle();
}

bool QbxVerification::Fail(PKG_ERRCODE code, const char* text, ErrorData data)
{
    context_.SetError(code, "%s", text);
    for (const auto& [key, value] : data) {
        context_.SetErrorData(key, value);
    }
    return false;
}

void QbxVerification::Classify()
{
    bool running = false;
    if (manager_.getServiceStatus(info_.package, running, true)) {
        verdict_.kind = PackageVerifyResult::kUpgrade;
    } else if (manager_.getResult() == kErrNotInstalled) {
        verdict_.kind = PackageVerifyResult::kInstall;
        return;
    } else {
        verdict_.kind = PackageVerifyResult::kRepair;
    }
    if (!manager_.getPackageInfo(info_.package, extracted_.installedInfo, nullptr, InfoMask::kAll)) {
        PKG_LOG(LOG_ERR, "Failed to get old package info, pkg=[%s]", info_.package.c_str());
        return;
    }
    // So that a host can tell an upgrade from an install of the version that is installed.
    context_.SetData("installedVersion", extracted_.installedInfo.version);
}

bool QbxVerification::EstimateSize(const std::string& archive)
{
    struct stat status {};
    if (stat(archive.c_str(), &status) != 0) {
        const int error = errno;
        context_.SetError(kErrGeneral, "failed to get qbx size %m");
        context_.SetErrorData("cause", util::Format("qbx=[%s] err=[%s] The archive could not be read again: "
                                                    "check that it is still there, then install again.",
                                                    archive.c_str(), std::strerror(error)));
        return false;
    }
    if (info_.extractsize == 0) {
        info_.extractsize = status.st_size + status.st_size / 2;
    }
    return true;
}

// Every file system that the operation writes must take it before anything is stopped or removed: a failure
// after the old version's removal would lose the package. The target volume is checked as it is chosen.
bool QbxVerification::CheckRootSpace()
{
    const auto hasRoom = [](const SystemFolder& folder) {
        return FreeBytesAt(ExistingPartOf(folder.path)) >= folder.room;
    };
    const SystemFolder* full = std::ranges::find_if_not(kSystemFolders, hasRoom);
    if (!manager_.IsRootPartitionHasEnoughSpace() || full != std::end(kSystemFolders)) {
        // The system's folders need not lie on the root partition: /run is a file system of its own.
        const std::string cause = util::Format(
            "path=[%s] err=[%s]", full != std::end(kSystemFolders) ? full->path : "/", std::strerror(ENOSPC));
        PKG_LOG(LOG_ERR, "Failed to find room for the install, %s", cause.c_str());
        return Fail(kErrNoSpace, "root partition does not have enough space",
                    {{"space", "root"}, {"cause", cause}});
    }
    // The payload is moved out of the extraction, and an installed one is removed from where it lies.
    const std::string installed = verdict_.kind == PackageVerifyResult::kInstall
                                      ? std::string()
                                      : PMSReadLink(PackagePaths::Installed(info_.package).Target());
    std::vector<std::string> written = {extracted_.extractDir, installed};
    for (const SystemFolder& folder : kSystemFolders) {
        written.emplace_back(folder.path);
    }
    return CheckWritable(written);
}

// The package's data, home and temporary folders are made or emptied on the chosen volume, or wherever the
// links that stand there lead.
bool QbxVerification::CheckVolumeFolders()
{
    std::vector<std::string> written;
    for (const char* folder : {"/@appdata/", "/@apphome/", "/@apptemp/"}) {
        written.push_back(verdict_.targetVolume + folder + info_.package);
    }
    return CheckWritable(written);
}

bool QbxVerification::CheckWritable(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        if (!path.empty() && !IsOnWritableFileSystem(ExistingPartOf(path))) {
            const std::string cause =
                util::Format("path=[%s] err=[%s]", ExistingPartOf(path).c_str(), std::strerror(EROFS));
            PKG_LOG(LOG_ERR, "Failed to find a writable file system, %s", cause.c_str());
            return Fail(kErrNoVolume, "failed to select volume since it is read only", {{"cause", cause}});
        }
    }
    return true;
}

bool QbxVerification::ChooseVolume(const std::string& requestedVolume)
{
    std::string preferred;
    if (info_.install_type != kOnSystemPartition && !FindPreferredPath(requestedVolume, preferred)) {
        return false;
    }
    std::string volume;
    if (!manager_.GetAppStoreVolume(info_, preferred.c_str(), info_.extractsize, volume)) {
        return FailForVolume(QLIBCErrGet(), preferred);
    }
    verdict_.targetVolume = volume;
    return true;
}

bool QbxVerification::FindPreferredPath(const std::string& requestedVolume, std::string& path)
{
    // An installed package stays where it is, unless it is leaving the system partition.
    if (verdict_.kind != PackageVerifyResult::kInstall &&
        extracted_.installedInfo.install_type != kOnSystemPartition) {
        path = InstalledLocation(info_.package);
    }
    if (!IsAnyVolumeExists()) {
        const std::string cause = VolumesCause(0);
        PKG_LOG(LOG_ERR, "Failed to get any volume, %s", cause.c_str());
        return Fail(kErrNoVolume, "failed to get any volume for installation", {{"cause", cause}});
    }
    const bool coldStorageWillDo = PMSGetIntallOnColdStorage(info_);
    if (!coldStorageWillDo && !IsAnyGenericVolumeExists()) {
        return Fail(kErrNoVolume, "failed to get any generic volume for installation",
                    {{"required_volume_type", "generic"}});
    }
    if (path.empty() && !PMSGetPackageDefVol(path)) {
        path = requestedVolume;
    }
    if (!path.empty() || PMSGetTmpDir(info_.extractsize, nullptr, path, coldStorageWillDo)) {
        return true;
    }
    PKG_LOG(LOG_ERR, "Failed to get any installable path");
    return QLIBCErrGet() == CoreError::kNotEnoughSpace
               ? Fail(kErrNoSpace, "failed to get enough space for installation")
               : Fail(kErrGeneral, "failed to get any installable path");
}

bool QbxVerification::FailForVolume(int coreError, const std::string& preferred)
{
    std::string volume;
    if (VolumePathParseEx(preferred, volume) != 0) {
        volume = preferred.empty() ? "/" : preferred;
    }
    const auto cause = [&volume](int error) {
        return util::Format("path=[%s] err=[%s]", volume.c_str(), std::strerror(error));
    };
    switch (coreError) {
    case CoreError::kNoVolume:
        return Fail(kErrNoVolume, "failed to get any volume for installation", {{"cause", VolumesCause(0)}});
    case CoreError::kNotEnoughSpace:
        return Fail(kErrNoSpace, "failed to get enough space for installation",
                    {{"space", "volume"}, {"cause", cause(ENOSPC)}});
    case CoreError::kVolumeReadOnly:
        return Fail(kErrNoVolume, "failed to select volume since it is read only", {{"cause", cause(EROFS)}});
    case CoreError::kVolumeBuilding:
        return Fail(kErrVolumeBuilding, "failed to select volume since it is building");
    default:
        return Fail(kErrGeneral, "encounter an error while choosing installation path");
    }
}

bool QbxVerification::CheckInfo()
{
    if (!HasValidPackageInfo(info_)) {
        return Fail(kErrBadPackage, "invalid package info content", {{"cause", LastInfoRefusal()}});
    }
    // The library reads a key's first value and passes over a line that it cannot read, where a script or
    // the desktop may read the last one or the line: the archive would say one thing to each.
    const auto text =
        util::ReadRegularFile(PackagePaths::At(extracted_.extractDir).Info(), kPackageFileLimit);
    if (const auto faults = util::KeyValueFaults(text.value_or("")); !faults.empty()) {
        return Fail(kErrBadPackage, "invalid package info content",
                    {{"cause", "INFO: " + faults.front() + (faults.size() > 1 ? ", and more" : "") +
                                   "; write each key once, as key=\"value\""}});
    }
    // Reading the info leaves out what it cannot read, and later installs read these files again.
    const PackagePaths paths = PackagePaths::At(extracted_.extractDir);
    for (const char* name : {"PKG_DEPS", "PKG_CONX"}) {
        const std::string file = paths.Conf() + '/' + name;
        if (DepPkgVector entries;
            QLIBCFileExist(file) && LoadDependencyFile(paths.Dir(), file, entries) < 0) {
            const std::string text =
                util::Format("invalid %s, it must hold at most %zu sections in %zu bytes", name,
                             kDependencySectionLimit, kDependencyFileLimit);
            return Fail(kErrBadPackage, text.c_str());
        }
    }
    return true;
}

bool QbxVerification::CheckPrivileges()
{
    // The maker's archive met such a file only as its files were given their owners.
    if (const auto fault = PrivilegeFault(PackagePaths::At(extracted_.extractDir).Privilege())) {
        return extracted_.signedByMaker ? Fail(kErrPrivilege, "failed to revise file attributes",
                                               {{"cause", "conf/privilege: " + *fault}})
                                        : Fail(kErrInvalidPrivilege, "invalid package privilege content",
                                               {{"cause", "conf/privilege: " + *fault}});
    }
    if (std::string cause;
        !extracted_.signedByMaker && !KeepsPrivilegeRules(info_.package, extracted_.extractDir, &cause)) {
        return Fail(kErrInvalidPrivilege, "invalid package privilege content",
                    {{"cause", AsStrangers(cause, "change conf/privilege so")}});
    }
    return true;
}

// The UI links lie in a folder of every package's and the system's: a stranger's package that linked the name
// of a package that comes later would keep it from that package, whose page would show the stranger's.
bool QbxVerification::CheckUiLinks()
{
    if (extracted_.signedByMaker) {
        return true;
    }
    for (const auto& [name, folder] : info_.extra->ui_dirs) {
        if (IsOwnOrNoPackagesName(info_.package, name)) {
            continue;
        }
        const std::string cause = util::Format(
            "the UI link \"%s\" in qvxuidir of INFO is taken: a package that the maker did not sign "
            "names its UI links after itself, as \"%s\", or with a name that no package can have, such "
            "as digits alone",
            name.c_str(), info_.package.c_str());
        PKG_LOG(LOG_ERR, "Refused a UI link, pkg=[%s] %s", info_.package.c_str(), cause.c_str());
        return Fail(kErrBadPackage, "invalid package info content",
                    {{"cause", AsStrangers(cause, "rename the link so")}});
    }
    return true;
}

bool QbxVerification::CheckPayload()
{
    const std::string payload = PackagePaths::At(extracted_.extractDir).File(kPayloadArchiveName);
    if (info_.checksum.empty() || PMSCompareCheckSum(payload.c_str(), info_.checksum.c_str())) {
        return true;
    }
    const std::string actual = PayloadDigest(payload);
    return Fail(kErrBroken, "invalid checksum of package.tgz",
                {{"cause", "checksum of INFO is " + info_.checksum + ", and package.tgz has the MD5 " +
                               (actual.empty() ? std::string("that cannot be read") : actual) +
                               ": pack the archive again, or take the checksum line out of INFO"}});
}

bool QbxVerification::CheckNoDowngrade()
{
    return manager_.compareWithInstallPkgInfo(info_) != kCandidateOlder ||
           Fail(kErrDowngrade, "cannot downgrade to older version",
                {{"curVersion", extracted_.installedInfo.version}, {"insVersion", info_.version}});
}

bool QbxVerification::CheckVersionLimit()
{
    std::string limit;
    switch (PMSThirdPartyCheckLimit(info_.package.c_str(), info_.version.c_str(), limit)) {
    case PKG_LIMIT_NONE:
        return true;
    case PKG_LIMIT_VERSION:
        return Fail(kErrVersionLimit, "cannot downgrade to older version",
                    {{"curVersion", info_.version}, {"insVersion", limit}});
    case PKG_LIMIT_SYSTEM:
        return Fail(kErrLimitSystem, "cannot install package which has already become builtin service");
    case PKG_LIMIT_NON:
        return Fail(kErrLimitNon, "cannot install non supported package");
    case PKG_LIMIT_UNKNOWN:
        return Fail(kErrLimitUnknown, "cannot install unknown support package");
    default:
        return Fail(kErrLimitCheckFailed, "failed to check limit");
    }
}

bool QbxVerification::CheckOperatingSystem()
{
    if (!PMSCheckPackageAvailableInOS(info_)) {
        return Fail(kErrOsUnsupported, "package does not support current os",
                    {{"current_os", PMSGetOSName()}, {"require_os", info_.extra->os_name}});
    }
    switch (PMSComparePackageAndOSVersion(info_)) {
    case PKG_OS_TOO_NEW: {
        const std::string needed = OsVersionText(info_.extra->os_max_ver, info_.extra->os_max_ver_nano);
        return Fail(kErrOsTooNew, "package should be installed on older os",
                    {{"firmware", needed},
                     {"cause", "os_max_ver of INFO is " + needed + ", and this system runs QVX " +
                                   RunningOsText() + ": install a version of the package made for it"}});
    }
    case PKG_OS_TOO_OLD: {
        const std::string needed = OsVersionText(info_.extra->os_min_ver, info_.extra->os_min_ver_nano);
        return Fail(kErrOsTooOld, "package should be installed on newer os",
                    {{"firmware", needed},
                     {"cause", "os_min_ver of INFO needs QVX " + needed + " or newer, and this system runs " +
                                   RunningOsText() +
                                   ": update the system, or install a version of the "
                                   "package made for it"}});
    }
    case PKG_OS_OTHER_MAJOR: {
        const std::string major = configuration_.GetQVXMajor();
        PKG_LOG(LOG_ERR, "Failed to verify qbx, os_min_ver / firmware in INFO, valid_major_version=[%s]",
                major.c_str());
        return Fail(kErrBadPackage,
                    "package should have same major number of current os in os_min_ver / firmware",
                    {{"firmware", major}});
    }
    default:
        return true;
    }
}

bool QbxVerification::CheckPlatform()
{
    if (PMSCheckPackageArchModelMatched(info_)) {
        return true;
    }
    const std::string machine = PMSGetSystemArchString();
    const std::string cause =
        PMSCheckPackageArchMatched(info_)
            ? "model and exclude_model of INFO leave out this machine's model"
            : util::Format("arch of INFO is \"%s\"%s, and this machine's is %s: pack the package for it, or "
                           "as noarch if it runs everywhere",
                           util::Join(info_.arch, " ").c_str(),
                           info_.exclude_arch.empty()
                               ? ""
                               : (", exclude_arch \"" + util::Join(info_.exclude_arch, " ") + "\"").c_str(),
                           machine.empty() ? "unknown" : machine.c_str());
    return Fail(kErrPlatformUnsupported, "package does not support the current arch / model",
                {{"cause", cause}});
}

bool QbxVerification::CheckPort()
{
    if (!PMSCheckPackagePortConflict(info_)) {
        return true;
    }
    const std::string holders = PortHolders(info_.package, info_.adminport);
    return Fail(kErrPortConflict, "package port conflicts with others",
                {{"port", info_.adminport},
                 {"cause", util::Format("adminport %d of INFO is in use", info_.adminport) +
                               (holders.empty() ? std::string(" by a service of the system")
                                                : " by the package " + holders) +
                               ": give the package another port, or stop what holds it"}});
}

bool QbxVerification::CheckConflicts(const std::string& language)
{
    std::string rivals;
    const bool conflicts = PackageManager::arePackagesConflict(
        info_.Basic(), info_.install_conflict_packages, PMSGetBreakPkgs(info_), PMSGetReplacePkgs(info_),
        rivals, language.c_str());
    return (!conflicts && rivals.empty()) ||
           Fail(kErrConflict, "package conflict with other packages",
                {{"instPackageList", rivals},
                 {"cause",
                  "it conflicts with the installed " + rivals +
                      " (install_conflict_packages, install_break_packages or install_replace_packages "
                      "of its INFO or of theirs): remove them first"}});
}

// The slice's name is the only one that the system makes of a package's name rather than taking it whole, and
// "a-b" and "a_b" make the same. Sharing one slice, each package's stop would end the other's processes and
// its removal take the other's slice unit.
bool QbxVerification::CheckDistinctSystemNames()
{
    const std::optional<std::string> other = PackageSharingSlice(info_.package);
    if (!other) {
        return Fail(kErrEnumerate, "failed to list installed packages");
    }
    if (!other->empty()) {
        PKG_LOG(LOG_ERR, "The package's slice is another package's, pkg=[%s] other=[%s]",
                info_.package.c_str(), other->c_str());
        return Fail(kErrConflict, "package name maps to the system name of another package",
                    {{"instPackageList", *other}});
    }
    return true;
}

bool QbxVerification::CheckRequiredServices()
{
    Json::Value states;
    for (const auto& [service, state] :
         PackageManager::GetUnstartedSystemServiceStates(info_.extra->install_dep_service_set)) {
        states[service] = state;
    }
    return states.empty() || Fail(kErrServicesNotReady, "dependent system services are not ready",
                                  {{"serviceNoStarted", states}});
}

bool QbxVerification::CheckRequiredPackages()
{
    Json::Value unmet;
    std::string notStarted;
    if (manager_.arePackagesInstallAndStart(info_.install_dep_packages, unmet, notStarted, nullptr)) {
        return true;
    }
    const auto unparsed =
        std::ranges::find_if(info_.install_dep_packages, [](const PackageBasicInfo& dependency) {
            return !IsPackageName(dependency.name);
        });
    if (unparsed == info_.install_dep_packages.end()) {
        return Fail(kErrDependency, "dependent packages are not ready",
                    {{"packages", unmet}, {"unStartPkgList", notStarted}});
    }
    const char* where = IsFileExists(PackagePaths::At(extracted_.extractDir).File("conf/PKG_DEPS"))
                            ? "conf/PKG_DEPS"
                            : "install_dep_packages of INFO";
    const std::string cause =
        util::Format("the dependency \"%s\" in %s does not parse: it is a package's name, "
                     "alone or with >=, <=, <, > or = and a version",
                     unparsed->name.c_str(), where);
    PKG_LOG(LOG_ERR, "Failed to read a dependency, pkg=[%s] %s", info_.package.c_str(), cause.c_str());
    return Fail(kErrDependency, "dependent packages are not ready",
                {{"packages", unmet}, {"unStartPkgList", notStarted}, {"cause", cause}});
}

bool QbxVerification::CheckScripts()
{
    const PackagePaths tree = PackagePaths::At(extracted_.extractDir);
    if (PMSCheckPackage(info_.package) &&
        !(IsFileExists(tree.Script("preupgrade")) && IsFileExists(tree.Script("postupgrade")))) {
        return Fail(kErrBadPackage, "package does not have preupgrade / postupgrade script");
    }
    if (!IsFileExists(tree.ControlScript())) {
        return Fail(kErrBadPackage, "package does not have start-stop-status script");
    }
    // The control script runs as a program at every start and stop: without an execute bit each would fail
    // without a word. Another script without one is not run, as if it were not there.
    if (struct stat status{};
        lstat(tree.ControlScript().c_str(), &status) == 0 && (status.st_mode & S_IXUSR) == 0) {
        return Fail(
            kErrBadPackage, "package script is not executable",
            {{"cause", std::string("scripts/") + kControlScriptName +
                           " has no execute bit: give it one (chmod +x) and pack the archive again"}});
    }
    return true;
}

bool QbxVerification::CheckNoCycle()
{
    const std::vector<std::string> cycle = DependencyCycleWith(info_, manager_);
    if (!cycle.empty()) {
        PKG_LOG(LOG_ERR, "Failed to install [%s], found %s", info_.package.c_str(),
                DescribeCycle(cycle).c_str());
    }
    return cycle.empty() || Fail(kErrDependencyCycle, "package has dependency cycle with installed packages",
                                 {{"cause", DescribeCycle(cycle)}});
}

bool QbxVerification::CheckWorkers()
{
    if (extracted_.signedByMaker) {
        return true;
    }
    const std::string worker = RequestsInternalWorker(extracted_.extractDir);
    return worker.empty() ||
           Fail(kErrInternalWorker, "non-quorvane-signed package should not use internal worker",
                {{"cause", AsStrangers("conf/resource asks for \"" + worker +
                                           "\", a worker that serves the maker's packages alone",
                                       "take it out of conf/resource")}});
}

// Each resource that the archive asks for is an object for a worker that some worker serves: a name spelt
// wrongly would install as if it were not there, and a value of another type would fail without a word.
bool QbxVerification::CheckResourceRequest()
{
    const std::string path = PackagePaths::At(extracted_.extractDir).Resource();
    if (!IsFileExists(path)) {
        return true;
    }
    const auto refuse = [this](const std::string& cause) {
        return Fail(kErrBadPackage, "invalid package resource content",
                    {{"cause", "conf/resource: " + cause}});
    };
    const auto text = util::ReadRegularFile(path, QUORPackageTool::kPackageFileLimit);
    if (!text) {
        return refuse(std::strerror(errno));
    }
    std::string errors;
    const auto request = util::ParseJson(*text, &errors);
    if (!request) {
        // "* Line 1, Column 2\n  Syntax error: ..." on one line.
        std::ranges::replace(errors, '\n', ' ');
        return refuse(util::Trim(errors.starts_with("* ") ? errors.substr(2) : errors));
    }
    if (request->isNull()) {
        return true;
    }
    if (!request->isObject()) {
        return refuse("it holds no object of resources, such as {\"usr-local-linker\": {...}}");
    }
    for (const std::string& type : request->getMemberNames()) {
        if (!QUORPackageTool::Resource::IsKnownWorkerType(type)) {
            return refuse("no worker serves the resource \"" + type + "\": check its spelling");
        }
        if (!(*request)[type].isObject()) {
            return refuse("the resource \"" + type + "\" holds no object");
        }
        if (const auto wrong = QUORPackageTool::Resource::RequestKeys::FindWrongKey(type, (*request)[type])) {
            return refuse(*wrong);
        }
    }
    return true;
}

// What a worker would refuse at postinst, once the scripts had run and the package was laid out, is refused
// here, before anything changes, with the worker's own message and its rule.
bool QbxVerification::CheckWorkerRefusals()
{
    const PackagePaths tree = PackagePaths::At(extracted_.extractDir);
    const auto request = IsFileExists(tree.Resource()) ? util::LoadJsonFile(tree.Resource()) : std::nullopt;
    if (!request || !request->isObject()) {
        return true;
    }
    const bool strangers = !extracted_.signedByMaker;
    std::optional<Resource::RefusedRequest> refused;
    if (request->isMember("data-share")) {
        refused = Resource::RefusedShare(info_.package, (*request)["data-share"], strangers);
    }
    if (!refused && strangers && request->isMember(Resource::kSystemdUnitId)) {
        const Json::Value privilege = util::LoadJsonFile(tree.Privilege()).value_or(Json::Value());
        refused = Resource::RefusedStrangersUnits(info_.package, tree.File("conf/systemd"),
                                                  {Privilege::ResolveUserName(privilege, info_.package),
                                                   Privilege::ResolveGroupName(privilege, info_.package)});
    }
    if (!refused) {
        return true;
    }
    QUOR::PkgUtils::WorkerResp resp;
    resp.SetI18NErrMsg(refused->key, "%s", refused->message.c_str());
    const std::string cause =
        refused->strangersRemedy ? AsStrangers(refused->cause, refused->strangersRemedy) : refused->cause;
    return Fail(kErrBadPackage, "invalid package resource content",
                {{"worker_msg", resp.GetErrJsonArray()}, {"cause", cause}});
}

} // namespace QUORPackageCore
