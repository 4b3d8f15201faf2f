#include "quorpkg/info_fields.h"

#include "metadata/info_refusal.h"
#include "metadata/pkgdependence.h"
#include "quorpkg/arch.h"
#include "quorpkg/dependency.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/services.h"
#include "quorpkg/tool.h"
#include "tool/package_paths.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/file.h>

#include <algorithm>
#include <limits>
#include <span>

namespace QUORPackageTool {
namespace {

using Extra = PackageInfoExtraPrivate;

constexpr std::size_t kMaxNameLength = 491;
constexpr int kMaxPort = 65536;
constexpr char kOsVersionFormat[] = R"(^\d+(\.\d+){1,2}(-\d+){1,2}$)";

// What a value becomes

const std::string& Text(const std::string& value)
{
    return value;
}

bool IsYes(const std::string& value)
{
    return value == "yes";
}

bool IsNotNo(const std::string& value)
{
    return value != "no";
}

std::vector<std::string> Words(const std::string& value)
{
    return util::Tokenize(value, " ");
}

DepPkgVector Constraints(const std::string& value)
{
    DepPkgVector constraints;
    if (!value.empty()) {
        PMSExplodeDepPKGString(value.c_str(), constraints);
    }
    return constraints;
}

// A size that is negative or too large must not wrap around to one that fits.
std::uint64_t BytesOfKibibytes(const std::string& value)
{
    constexpr std::uint64_t kKibibyte = 1024;
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    const auto kibibytes = static_cast<std::uint64_t>(util::LeadingInt64(value));
    return kibibytes > kLargest / kKibibyte ? kLargest : kibibytes * kKibibyte;
}

template <typename T>
T& MemberOf(PackageInfo& info, T PackageInfo::*member)
{
    return info.*member;
}

template <typename T>
T& MemberOf(PackageInfo& info, T Extra::*member)
{
    return info.extra.operator->()->*member;
}

// Most fields are one key in one member.
template <auto Member, auto Convert>
bool Store(const std::string& value, PackageInfo& info)
{
    MemberOf(info, Member) = Convert(value);
    return true;
}

bool IsLegalName(const std::string& name, const char* forbidden)
{
    return !name.empty() && name != "." && name != ".." && !QUOREAIsHiddenDir(name) &&
           name.find_first_of(forbidden) == std::string::npos && name.size() <= kMaxNameLength;
}

} // namespace

bool IsPackageName(const std::string& name)
{
    return IsLegalName(name, ":/<>=|");
}

namespace {

// Every name:folder in the text, whatever stands between them.
std::map<std::string, std::string> FindUiDirectories(std::string_view text)
{
    const auto inFolder = [](char c) { return IsNameCharacter(c) || util::Contains("/()*", {&c, 1}); };
    std::map<std::string, std::string> directories;
    for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':')) {
        const std::string_view before = text.substr(0, colon);
        const std::string name(std::find_if_not(before.rbegin(), before.rend(), IsNameCharacter).base(),
                               before.end());
        text.remove_prefix(colon + 1);
        const std::string folder(text.begin(), std::ranges::find_if_not(text, inFolder));
        if (!name.empty() && !folder.empty()) {
            directories[name] = folder;
            text.remove_prefix(folder.size());
        }
    }
    return directories;
}

// major.minor[.ignored]-build[-smallfix]
bool ParseOsVersion(const std::string& value, OSVersionTriple& version, int& smallFix)
{
    const auto isNumber = [](const std::string& text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    };
    const std::vector<std::string> dashed = util::Split(value, "-");
    const std::vector<std::string> dotted = util::Split(dashed[0], ".");
    if (dashed.size() < 2 || dashed.size() > 3 || dotted.size() < 2 || dotted.size() > 3 ||
        !std::ranges::all_of(dotted, isNumber) || !std::all_of(dashed.begin() + 1, dashed.end(), isNumber)) {
        return false;
    }
    version = {util::LeadingInt(dotted[0]), util::LeadingInt(dotted[1]), util::LeadingInt(dashed[1])};
    smallFix = dashed.size() == 3 ? util::LeadingInt(dashed[2]) : 0;
    return true;
}

bool StoreOsVersion(const std::string& value, OSVersionTriple& version, int& smallFix, const char* label)
{
    if (!ParseOsVersion(value, version, smallFix)) {
        INFO_REFUSAL("Failed to load pkg info, %s=[%s], correct-format=[%s]", label, value.c_str(),
                     kOsVersionFormat);
        return false;
    }
    return true;
}

// A dependency file, where the package has one, holds over the INFO value. The package's account may own the
// tree, so the file is read only inside it.
bool StoreDependencies(const std::string& root, const std::string& file, const std::string& value,
                       DepPkgVector& constraints)
{
    if (!QLIBCFileExist(root + file)) {
        constraints = Constraints(value);
        return true;
    }
    return LoadDependencyFile(root, root + file, constraints) >= 0;
}

template <auto Bits, auto Units>
bool StoreServices(const std::string& value, PackageInfo& info)
{
    MemberOf(info, Bits) = PackageManager::PMSExplodeServiceString(value.c_str());
    MemberOf(info, Units) = PackageManager::getServiceSetFromString(value.c_str());
    return true;
}

} // namespace

// Fields that are one key in one member

#define QUORPKG_PLAIN_FIELD(Handler, Key, Member, Convert)                                                   \
    Handler::Handler() : InfoFieldBase({Key}) {}                                                             \
    bool Handler::SaveValueToPkgInfo(PKG_INFO_TYPE, const std::string& value, PackageInfo& info)             \
    {                                                                                                        \
        return Store<Member, Convert>(value, info);                                                          \
    }

QUORPKG_PLAIN_FIELD(InfoVersion, PKG_INFO_VERSION, &PackageInfo::version, Text)
QUORPKG_PLAIN_FIELD(InfoOSName, PKG_INFO_OS_NAME, &Extra::os_name, Text)
QUORPKG_PLAIN_FIELD(InfoModel, PKG_INFO_MODEL, &PackageInfo::model, Words)
QUORPKG_PLAIN_FIELD(InfoExcludeModel, PKG_INFO_EXCLUDE_MODEL, &PackageInfo::exclude_model, Words)
QUORPKG_PLAIN_FIELD(InfoCheckServicedPort, PKG_INFO_CHECKPORT, &PackageInfo::checkport, IsNotNo)
QUORPKG_PLAIN_FIELD(InfoCheckSum, PKG_INFO_CHECKSUM, &PackageInfo::checksum, Text)
QUORPKG_PLAIN_FIELD(InfoExtractSize, PKG_INFO_EXTRACTSIZE, &PackageInfo::extractsize, BytesOfKibibytes)
QUORPKG_PLAIN_FIELD(InfoPreStartStop, PKG_INFO_PRECHECKSTARTSTOP, &Extra::precheckstartstop, IsYes)
QUORPKG_PLAIN_FIELD(InfoUseDeprecatedReplace, PKG_INFO_USE_DEPRECATED_REPLACE_MECHANISM,
                    &Extra::use_deprecated_replace_mechanism, IsYes)
QUORPKG_PLAIN_FIELD(InfoDistributor, PKG_INFO_DISTRIBUTOR, &PackageInfo::distributor, Text)
QUORPKG_PLAIN_FIELD(InfoDistributorUrl, PKG_INFO_DISTRIBUTOR_URL, &PackageInfo::distributor_url, Text)
QUORPKG_PLAIN_FIELD(InfoMaintainer, PKG_INFO_MAINTAINER, &PackageInfo::maintainer, Text)
QUORPKG_PLAIN_FIELD(InfoMaintainerUrl, PKG_INFO_MAINTAINER_URL, &PackageInfo::maintainer_url, Text)
QUORPKG_PLAIN_FIELD(InfoQvxAppNames, PKG_INFO_QVXAPPNAME, &PackageInfo::qvxappname, Text)
QUORPKG_PLAIN_FIELD(InfoQvxAppPage, PKG_INFO_QVXAPPPAGE, &PackageInfo::qvxapppage, Text)
QUORPKG_PLAIN_FIELD(InfoQvxAppLaunchName, PKG_INFO_QVXAPPLAUNCHNAME, &Extra::qvxapplaunchname, Text)
QUORPKG_PLAIN_FIELD(InfoHelpUrl, PKG_INFO_HELPURL, &PackageInfo::helpurl, Text)
QUORPKG_PLAIN_FIELD(InfoSupportUrl, PKG_INFO_SUPPORT_URL, &PackageInfo::support_url, Text)
QUORPKG_PLAIN_FIELD(InfoSupportCenter, PKG_INFO_SUPPORT_CENTER, &PackageInfo::support_center, IsYes)
QUORPKG_PLAIN_FIELD(InfoInstallReboot, PKG_INFO_INSTALL_REBOOT, &PackageInfo::install_reboot, IsYes)
QUORPKG_PLAIN_FIELD(InfoInstallType, PKG_INFO_INSTALL_TYPE, &PackageInfo::install_type, Text)
QUORPKG_PLAIN_FIELD(InfoInstallOnColdStorage, PKG_INFO_INSTALL_ON_COLD_STORAGE,
                    &Extra::install_on_cold_storage, IsYes)
QUORPKG_PLAIN_FIELD(InfoSilentInstall, PKG_INFO_SILENT_INSTALL, &PackageInfo::silent_install, IsYes)
QUORPKG_PLAIN_FIELD(InfoSilentUpgrade, PKG_INFO_SILENT_UPGRADE, &PackageInfo::silent_upgrade, IsYes)
QUORPKG_PLAIN_FIELD(InfoSilentUninstall, PKG_INFO_SILENT_UNINSTALL, &PackageInfo::silent_uninstall, IsYes)
QUORPKG_PLAIN_FIELD(InfoCtlUninstall, PKG_INFO_CTL_UNINSTALL, &Extra::ctl_uninstall, IsNotNo)
QUORPKG_PLAIN_FIELD(InfoBreakPkgs, PKG_INFO_INSTALL_BREAK_PACKAGES, &Extra::install_break_packages,
                    Constraints)
QUORPKG_PLAIN_FIELD(InfoReplacePkgs, PKG_INFO_INSTALL_REPLACE_PACKAGES, &Extra::install_replace_packages,
                    Constraints)
QUORPKG_PLAIN_FIELD(InfoReplaceForcePkgs, PKG_INFO_INSTALL_REPLACE_FORCE_PACKAGES,
                    &Extra::install_replace_force_packages, Constraints)
QUORPKG_PLAIN_FIELD(InfoProvidePkgs, PKG_INFO_INSTALL_PROVIDE_PACKAGES, &Extra::install_provide_packages,
                    Constraints)

#undef QUORPKG_PLAIN_FIELD

bool InfoVersion::IsKeyRequired(PKG_INFO_TYPE /*type*/)
{
    return true;
}

bool InfoMaintainer::IsKeyRequired(PKG_INFO_TYPE /*type*/)
{
    return true;
}

// What a fresh reading starts from

void InfoBeta::Init(PackageInfo& info)
{
    info.beta = false;
}

void InfoSilentInstall::Init(PackageInfo& info)
{
    info.silent_install = false;
}

void InfoSilentUpgrade::Init(PackageInfo& info)
{
    info.silent_upgrade = false;
}

void InfoSilentUninstall::Init(PackageInfo& info)
{
    info.silent_uninstall = false;
}

void InfoSupportCenter::Init(PackageInfo& info)
{
    info.support_center = false;
}

void InfoCtlUninstall::Init(PackageInfo& info)
{
    info.extra->ctl_uninstall = true;
}

void InfoBreakPkgs::Init(PackageInfo& info)
{
    info.extra->install_break_packages.clear();
}

void InfoReplacePkgs::Init(PackageInfo& info)
{
    info.extra->install_replace_packages.clear();
}

void InfoReplaceForcePkgs::Init(PackageInfo& info)
{
    info.extra->install_replace_force_packages.clear();
}

void InfoProvidePkgs::Init(PackageInfo& info)
{
    info.extra->install_provide_packages.clear();
}

// Names and folders

InfoName::InfoName() : InfoFieldBase({PKG_INFO_PACKAGE}) {}

bool InfoName::IsKeyRequired(PKG_INFO_TYPE /*type*/)
{
    return true;
}

bool InfoName::SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info)
{
    if (!IsPackageName(value)) {
        INFO_REFUSAL(
            "key [%s]=[%s] is illegal: a package's name is at most %zu ASCII letters, digits, '.', '-' "
            "or '_', not led by '.' or '-'",
            KeyName(type).c_str(), value.c_str(), kMaxPackageNameLength);
        return false;
    }
    info.package = value;
    return true;
}

InfoQvxUiDir::InfoQvxUiDir() : InfoFieldBase({PKG_INFO_QVXUIDIR}) {}

bool InfoQvxUiDir::SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info)
{
    if (value.empty()) {
        return true;
    }
    const std::string trimmed = util::Trim(value);
    std::map<std::string, std::string> directories = FindUiDirectories(trimmed);
    if (directories.empty()) {
        const auto inBareFolder = [](char c) { return IsNameCharacter(c) && c != '.'; };
        if (trimmed.empty() || !std::ranges::all_of(trimmed, inBareFolder)) {
            PKG_LOG(LOG_ERR, "Illegal Pattern: %s", value.c_str());
            return false;
        }
        directories[info.package] = trimmed;
    }
    for (const auto& [name, folder] : directories) {
        // The name becomes that of a link in the web server's tree.
        if (!IsLegalName(folder, ".") || !util::IsPlainName(name)) {
            PKG_LOG(LOG_ERR, "key [%s] = [%s] is illegal", KeyName(type).c_str(), folder.c_str());
            return false;
        }
    }
    info.qvxuidir = trimmed;
    info.extra->ui_dirs = std::move(directories);
    return true;
}

// Platforms and OS versions

InfoArch::InfoArch() : InfoFieldBase({PKG_INFO_ARCH}) {}

void InfoArch::Init(PackageInfo& info)
{
    info.arch.clear();
    info.extra->arch_codes.clear();
}

bool InfoArch::IsKeyRequired(PKG_INFO_TYPE /*type*/)
{
    return true;
}

bool InfoArch::SaveValueToPkgInfo(PKG_INFO_TYPE /*type*/, const std::string& value, PackageInfo& info)
{
    info.arch = Words(value);
    PMSArchSetInsert(info.arch, info.extra->arch_codes);
    if (info.arch.empty()) {
        info.extra->arch_codes = {kArchNoarch};
    }
    return true;
}

InfoExcludeArch::InfoExcludeArch() : InfoFieldBase({PKG_INFO_EXCLUDE_ARCH}) {}

bool InfoExcludeArch::SaveValueToPkgInfo(PKG_INFO_TYPE /*type*/, const std::string& value, PackageInfo& info)
{
    info.exclude_arch = Words(value);
    PMSArchSetInsert(info.exclude_arch, info.extra->exclude_arch_codes);
    return true;
}

// Of "os_min_ver" and the older "firmware", the first with a value decides.
InfoOsMinVer::InfoOsMinVer() : InfoFieldBase({PKG_INFO_OS_MIN_VER, PKG_INFO_FIRMWARE}) {}

void InfoOsMinVer::Init(PackageInfo& info)
{
    done = false;
    info.extra->os_min_ver = {};
    info.extra->os_min_ver_nano = 0;
}

bool InfoOsMinVer::SaveValueToPkgInfo(PKG_INFO_TYPE /*type*/, const std::string& value, PackageInfo& info)
{
    return value.empty() || std::exchange(done, true) ||
           StoreOsVersion(value, info.extra->os_min_ver, info.extra->os_min_ver_nano, "os_min_ver/firmware");
}

InfoOsMaxVer::InfoOsMaxVer() : InfoFieldBase({PKG_INFO_OS_MAX_VER}) {}

void InfoOsMaxVer::Init(PackageInfo& info)
{
    info.extra->os_max_ver = {};
    info.extra->os_max_ver_nano = 0;
}

bool InfoOsMaxVer::SaveValueToPkgInfo(PKG_INFO_TYPE /*type*/, const std::string& value, PackageInfo& info)
{
    return value.empty() ||
           StoreOsVersion(value, info.extra->os_max_ver, info.extra->os_max_ver_nano, "os_max_ver");
}

// What the user interface shows

InfoDisplayName::InfoDisplayName(const std::string& language)
    : InfoFieldBase({PKG_INFO_DISPLAYNAME_LANG, PKG_INFO_DISPLAYNAME}, language)
{
}

void InfoDisplayName::Init(PackageInfo& info)
{
    done = false;
    info.displayname = info.package;
}

bool InfoDisplayName::SaveValueToPkgInfo(PKG_INFO_TYPE /*type*/, const std::string& value, PackageInfo& info)
{
    if (!value.empty() && !std::exchange(done, true)) {
        info.displayname = value;
    }
    return true;
}

// A translation counts only beside the plain description.
InfoDescription::InfoDescription(const std::string& language)
    : InfoFieldBase({PKG_INFO_DESCRIPTION, PKG_INFO_DESCRIPTION_ENU, PKG_INFO_DESCRIPTION_LANG}, language)
{
}

void InfoDescription::Init(PackageInfo& info)
{
    info.description.clear();
}

bool InfoDescription::SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info)
{
    if (type == PKG_INFO_DESCRIPTION_ENU) {
        info.description_enu = value;
    } else if (!value.empty()) {
        info.description = value;
    }
    return !info.description.empty();
}

InfoIcon::InfoIcon() : InfoFieldBase({PKG_INFO_PACKAGE_ICON, PKG_INFO_PACKAGE_ICON_256}) {}

void InfoIcon::Init(PackageInfo& info)
{
    info.package_icon.clear();
    info.package_icon_256.clear();
}

bool InfoIcon::SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info)
{
    (type == PKG_INFO_PACKAGE_ICON ? info.package_icon : info.package_icon_256) = value;
    return true;
}

// A package that asks for reports is a beta, whatever else it says.
InfoReportUrl::InfoReportUrl() : InfoFieldBase({PKG_INFO_REPORT_URL}) {}

bool InfoReportUrl::SaveValueToPkgInfo(PKG_INFO_TYPE /*type*/, const std::string& value, PackageInfo& info)
{
    info.report_url = value;
    info.beta = info.beta || !value.empty();
    return true;
}

InfoBeta::InfoBeta() : InfoFieldBase({PKG_INFO_BETA}) {}

bool InfoBeta::SaveValueToPkgInfo(PKG_INFO_TYPE /*type*/, const std::string& value, PackageInfo& info)
{
    info.beta = IsYes(value) || !info.report_url.empty();
    return true;
}

InfoPackageUrl::InfoPackageUrl()
    : InfoFieldBase({PKG_INFO_ADMINURL, PKG_INFO_ADMINPORT, PKG_INFO_ADMINPROTOCOL})
{
}

void InfoPackageUrl::Init(PackageInfo& info)
{
    info.adminprotocol.clear();
}

bool InfoPackageUrl::SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info)
{
    if (type == PKG_INFO_ADMINPORT) {
        info.adminport = util::LeadingInt(value);
        return info.adminport >= 0 && info.adminport <= kMaxPort;
    }
    if (type == PKG_INFO_ADMINURL) {
        info.adminurl = value;
    } else {
        info.adminprotocol = Words(value.empty() ? "http" : value);
    }
    return true;
}

// Of "ctl_stop" and the older "startable", the first with a value decides.
InfoCtlStop::InfoCtlStop() : InfoFieldBase({PKG_INFO_CTL_STOP, PKG_INFO_STARTABLE}) {}

void InfoCtlStop::Init(PackageInfo& info)
{
    done = false;
    info.startable = true;
}

bool InfoCtlStop::SaveValueToPkgInfo(PKG_INFO_TYPE /*type*/, const std::string& value, PackageInfo& info)
{
    if (!value.empty() && !std::exchange(done, true)) {
        info.startable = IsNotNo(value);
    }
    return true;
}

// What a package needs of the system and of other packages

// The profiles lie on the package's volume, so this is where every reading learns it.
InfoSupportAAProfile::InfoSupportAAProfile() : InfoFieldBase({PKG_INFO_SUPPORT_AAPROFILE}) {}

bool InfoSupportAAProfile::SaveValueToPkgInfo(PKG_INFO_TYPE /*type*/, const std::string& value,
                                              PackageInfo& info)
{
    info.support_aaprofile = IsYes(value);
    info.target_volume = PMSGetPackageTargetVolByPath(PackagePaths::Installed(info.package).Dir().c_str());
    return true;
}

InfoDepPkgs::InfoDepPkgs(const std::string& packagePath)
    : InfoFieldBase({PKG_INFO_INSTALL_DEP_PACKAGES}), path(packagePath)
{
}

void InfoDepPkgs::Init(PackageInfo& info)
{
    info.install_dep_packages.clear();
}

bool InfoDepPkgs::SaveValueToPkgInfo(PKG_INFO_TYPE /*type*/, const std::string& value, PackageInfo& info)
{
    return StoreDependencies(path, "/conf/PKG_DEPS", value, info.install_dep_packages);
}

InfoConflictPkgs::InfoConflictPkgs(const std::string& packagePath)
    : InfoFieldBase({PKG_INFO_INSTALL_CONFLICT_PACKAGES}), path(packagePath)
{
}

void InfoConflictPkgs::Init(PackageInfo& info)
{
    info.install_conflict_packages.clear();
}

bool InfoConflictPkgs::SaveValueToPkgInfo(PKG_INFO_TYPE /*type*/, const std::string& value, PackageInfo& info)
{
    return StoreDependencies(path, "/conf/PKG_CONX", value, info.install_conflict_packages);
}

InfoInstallDepServices::InfoInstallDepServices() : InfoFieldBase({PKG_INFO_INSTALL_DEP_SERVICES}) {}

bool InfoInstallDepServices::SaveValueToPkgInfo(PKG_INFO_TYPE /*type*/, const std::string& value,
                                                PackageInfo& info)
{
    return StoreServices<&PackageInfo::install_dep_services, &Extra::install_dep_service_set>(value, info);
}

InfoStartDepServices::InfoStartDepServices() : InfoFieldBase({PKG_INFO_START_DEP_SERVICES}) {}

bool InfoStartDepServices::SaveValueToPkgInfo(PKG_INFO_TYPE /*type*/, const std::string& value,
                                              PackageInfo& info)
{
    return StoreServices<&PackageInfo::start_dep_services, &Extra::start_dep_service_set>(value, info);
}

InfoRestartServices::InfoRestartServices()
    : InfoFieldBase({PKG_INFO_INSTUNINST_RESTART_SERVICES, PKG_INFO_STARTSTOP_RESTART_SERVICES})
{
}

bool InfoRestartServices::SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info)
{
    (type == PKG_INFO_INSTUNINST_RESTART_SERVICES ? info.instuninst_restart_services
                                                  : info.startstop_restart_services) =
        PMSConvMapRestartService(value.c_str());
    return true;
}

// Which handler serves what

namespace {
struct Maker {
    unsigned long long selector;
    InfoFieldBase* (*make)();
};

template <typename Handler>
InfoFieldBase* Make()
{
    return new Handler();
}

constexpr Maker kGeneralFields[] = {
    {PKG_INFO_PACKAGE, Make<InfoName>},
    {PKG_INFO_VERSION, Make<InfoVersion>},
    {PKG_INFO_OS_NAME, Make<InfoOSName>},
    {PKG_INFO_ARCH, Make<InfoArch>},
    {PKG_INFO_EXCLUDE_ARCH, Make<InfoExcludeArch>},
    {PKG_INFO_MODEL, Make<InfoModel>},
    {PKG_INFO_EXCLUDE_MODEL, Make<InfoExcludeModel>},
    {PKG_INFO_QVXUIDIR, Make<InfoQvxUiDir>},
    {PKG_INFO_CHECKPORT, Make<InfoCheckServicedPort>},
    {PKG_INFO_CHECKSUM, Make<InfoCheckSum>},
    {PKG_INFO_SUPPORT_AAPROFILE, Make<InfoSupportAAProfile>},
    {PKG_INFO_EXTRACTSIZE, Make<InfoExtractSize>},
    {PKG_INFO_PRECHECKSTARTSTOP, Make<InfoPreStartStop>},
    {PKG_INFO_USE_DEPRECATED_REPLACE_MECHANISM, Make<InfoUseDeprecatedReplace>},
    {PKG_INFO_OS_MIN_VER, Make<InfoOsMinVer>},
    {PKG_INFO_OS_MAX_VER, Make<InfoOsMaxVer>},
};

constexpr Maker kOptionalFields[] = {
    {InfoMask::kBeta, Make<InfoBeta>},
    {InfoMask::kDistributor, Make<InfoDistributor>},
    {InfoMask::kDistributorUrl, Make<InfoDistributorUrl>},
    {InfoMask::kMaintainer, Make<InfoMaintainer>},
    {InfoMask::kMaintainerUrl, Make<InfoMaintainerUrl>},
    {InfoMask::kQvxApps, Make<InfoQvxAppNames>},
    {InfoMask::kHelpUrl, Make<InfoHelpUrl>},
    {InfoMask::kReportBetaUrl, Make<InfoReportUrl>},
    {InfoMask::kStartable, Make<InfoCtlStop>},
    {InfoMask::kSupportUrl, Make<InfoSupportUrl>},
    {InfoMask::kInstallReboot, Make<InfoInstallReboot>},
    {InfoMask::kUrl, Make<InfoPackageUrl>},
    {InfoMask::kSilentInstall, Make<InfoSilentInstall>},
    {InfoMask::kSilentUpgrade, Make<InfoSilentUpgrade>},
    {InfoMask::kSilentUninstall, Make<InfoSilentUninstall>},
    {InfoMask::kInstallType, Make<InfoInstallType>},
    {InfoMask::kSupportCenter, Make<InfoSupportCenter>},
    {InfoMask::kStartDependentServices, Make<InfoStartDepServices>},
    {InfoMask::kIcon, Make<InfoIcon>},
    {InfoMask::kRestartServices, Make<InfoRestartServices>},
    {InfoMask::kInstallDependentServices, Make<InfoInstallDepServices>},
    {InfoMask::kCtlUninstall, Make<InfoCtlUninstall>},
    {InfoMask::kBreakPkgs, Make<InfoBreakPkgs>},
    {InfoMask::kReplacePkgs, Make<InfoReplacePkgs>},
    {InfoMask::kQvxAppPage, Make<InfoQvxAppPage>},
    {InfoMask::kReplaceForcePkgs, Make<InfoReplaceForcePkgs>},
    {InfoMask::kProvidePkgs, Make<InfoProvidePkgs>},
    {InfoMask::kInstallOnColdStorage, Make<InfoInstallOnColdStorage>},
    {InfoMask::kQvxAppLaunchName, Make<InfoQvxAppLaunchName>},
};

InfoFieldBase* MakeFrom(std::span<const Maker> makers, unsigned long long selector)
{
    const auto found = std::ranges::find(makers, selector, &Maker::selector);
    return found == makers.end() ? nullptr : found->make();
}

} // namespace

InfoFieldFactory::~InfoFieldFactory() = default;

InfoFieldBase* GeneralFieldFactory::CreateInfoField(unsigned long long type)
{
    return MakeFrom(kGeneralFields, type);
}

AdditionalFieldFactory::AdditionalFieldFactory(const std::string& language, const std::string& packagePath)
    : language_(language), packagePath_(packagePath)
{
}

InfoFieldBase* AdditionalFieldFactory::CreateInfoField(unsigned long long bit)
{
    switch (bit) {
    case InfoMask::kDescription:
        return new InfoDescription(language_);
    case InfoMask::kDisplayName:
        return new InfoDisplayName(language_);
    case InfoMask::kDependentPackages:
        return new InfoDepPkgs(packagePath_);
    case InfoMask::kConflictPkgs:
        return new InfoConflictPkgs(packagePath_);
    default:
        return MakeFrom(kOptionalFields, bit);
    }
}

} // namespace QUORPackageTool
