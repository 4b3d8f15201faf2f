#include "quorpkg/info_fields.h"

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

// Fields that are one key in one member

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

constexpr bool kRequired = true;

template <PKG_INFO_TYPE Key, auto Member, auto Convert, bool Required = false>
struct Field : InfoFieldBase {
    Field() : InfoFieldBase({Key}) {}

    bool IsKeyRequired(PKG_INFO_TYPE) override { return Required; }
    bool SaveValueToPkgInfo(PKG_INFO_TYPE, const std::string& value, PackageInfo& info) override
    {
        MemberOf(info, Member) = Convert(value);
        return true;
    }
};

using InfoVersion = Field<PKG_INFO_VERSION, &PackageInfo::version, Text, kRequired>;
using InfoOSName = Field<PKG_INFO_OS_NAME, &Extra::os_name, Text>;
using InfoModel = Field<PKG_INFO_MODEL, &PackageInfo::model, Words>;
using InfoExcludeModel = Field<PKG_INFO_EXCLUDE_MODEL, &PackageInfo::exclude_model, Words>;
using InfoCheckServicedPort = Field<PKG_INFO_CHECKPORT, &PackageInfo::checkport, IsNotNo>;
using InfoCheckSum = Field<PKG_INFO_CHECKSUM, &PackageInfo::checksum, Text>;
using InfoExtractSize = Field<PKG_INFO_EXTRACTSIZE, &PackageInfo::extractsize, BytesOfKibibytes>;
using InfoPreStartStop = Field<PKG_INFO_PRECHECKSTARTSTOP, &Extra::precheckstartstop, IsYes>;
using InfoUseDeprecatedReplace =
    Field<PKG_INFO_USE_DEPRECATED_REPLACE_MECHANISM, &Extra::use_deprecated_replace_mechanism, IsYes>;
using InfoDistributor = Field<PKG_INFO_DISTRIBUTOR, &PackageInfo::distributor, Text>;
using InfoDistributorUrl = Field<PKG_INFO_DISTRIBUTOR_URL, &PackageInfo::distributor_url, Text>;
using InfoMaintainer = Field<PKG_INFO_MAINTAINER, &PackageInfo::maintainer, Text, kRequired>;
using InfoMaintainerUrl = Field<PKG_INFO_MAINTAINER_URL, &PackageInfo::maintainer_url, Text>;
using InfoQvxAppNames = Field<PKG_INFO_QVXAPPNAME, &PackageInfo::qvxappname, Text>;
using InfoQvxAppPage = Field<PKG_INFO_QVXAPPPAGE, &PackageInfo::qvxapppage, Text>;
using InfoQvxAppLaunchName = Field<PKG_INFO_QVXAPPLAUNCHNAME, &Extra::qvxapplaunchname, Text>;
using InfoHelpUrl = Field<PKG_INFO_HELPURL, &PackageInfo::helpurl, Text>;
using InfoSupportUrl = Field<PKG_INFO_SUPPORT_URL, &PackageInfo::support_url, Text>;
using InfoSupportCenter = Field<PKG_INFO_SUPPORT_CENTER, &PackageInfo::support_center, IsYes>;
using InfoInstallReboot = Field<PKG_INFO_INSTALL_REBOOT, &PackageInfo::install_reboot, IsYes>;
using InfoInstallType = Field<PKG_INFO_INSTALL_TYPE, &PackageInfo::install_type, Text>;
using InfoInstallOnColdStorage =
    Field<PKG_INFO_INSTALL_ON_COLD_STORAGE, &Extra::install_on_cold_storage, IsYes>;
using InfoSilentInstall = Field<PKG_INFO_SILENT_INSTALL, &PackageInfo::silent_install, IsYes>;
using InfoSilentUpgrade = Field<PKG_INFO_SILENT_UPGRADE, &PackageInfo::silent_upgrade, IsYes>;
using InfoSilentUninstall = Field<PKG_INFO_SILENT_UNINSTALL, &PackageInfo::silent_uninstall, IsYes>;
using InfoCtlUninstall = Field<PKG_INFO_CTL_UNINSTALL, &Extra::ctl_uninstall, IsNotNo>;
using InfoBreakPkgs = Field<PKG_INFO_INSTALL_BREAK_PACKAGES, &Extra::install_break_packages, Constraints>;
using InfoReplacePkgs =
    Field<PKG_INFO_INSTALL_REPLACE_PACKAGES, &Extra::install_replace_packages, Constraints>;
using InfoReplaceForcePkgs =
    Field<PKG_INFO_INSTALL_REPLACE_FORCE_PACKAGES, &Extra::install_replace_force_packages, Constraints>;
using InfoProvidePkgs =
    Field<PKG_INFO_INSTALL_PROVIDE_PACKAGES, &Extra::install_provide_packages, Constraints>;

// Names and folders

bool IsLegalName(const std::string& name, const char* forbidden)
{
    return !name.empty() && name != "." && name != ".." && !QUOREAIsHiddenDir(name) &&
           name.find_first_of(forbidden) == std::string::npos && name.size() <= kMaxNameLength;
}

struct InfoName : InfoFieldBase {
    InfoName() : InfoFieldBase({PKG_INFO_PACKAGE}) {}

    bool IsKeyRequired(PKG_INFO_TYPE) override { return true; }
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override
    {
        if (!IsLegalName(value, ":/<>=|")) {
            PKG_LOG(LOG_ERR, "key [%s]=[%s] is illegal", KeyName(type).c_str(), value.c_str());
            return false;
        }
        info.package = value;
        return true;
    }
};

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

struct InfoQvxUiDir : InfoFieldBase {
    InfoQvxUiDir() : InfoFieldBase({PKG_INFO_QVXUIDIR}) {}

    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override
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
};

// Platforms and OS versions

struct InfoArch : InfoFieldBase {
    InfoArch() : InfoFieldBase({PKG_INFO_ARCH}) {}

    void Init(PackageInfo& info) override
    {
        info.arch.clear();
        info.extra->arch_codes.clear();
    }
    bool IsKeyRequired(PKG_INFO_TYPE) override { return true; }
    bool SaveValueToPkgInfo(PKG_INFO_TYPE, const std::string& value, PackageInfo& info) override
    {
        info.arch = Words(value);
        PMSArchSetInsert(info.arch, info.extra->arch_codes);
        if (info.arch.empty()) {
            info.extra->arch_codes = {kArchNoarch};
        }
        return true;
    }
};

struct InfoExcludeArch : InfoFieldBase {
    InfoExcludeArch() : InfoFieldBase({PKG_INFO_EXCLUDE_ARCH}) {}

    bool SaveValueToPkgInfo(PKG_INFO_TYPE, const std::string& value, PackageInfo& info) override
    {
        info.exclude_arch = Words(value);
        PMSArchSetInsert(info.exclude_arch, info.extra->exclude_arch_codes);
        return true;
    }
};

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

// A field for which the first of its keys that has a value decides.
class FirstValueField : public InfoFieldBase {
public:
    void Init(PackageInfo& info) final
    {
        done_ = false;
        Reset(info);
    }
    bool SaveValueToPkgInfo(PKG_INFO_TYPE, const std::string& value, PackageInfo& info) final
    {
        return value.empty() || std::exchange(done_, true) || Store(value, info);
    }

protected:
    using InfoFieldBase::InfoFieldBase;

private:
    virtual void Reset(PackageInfo& info) = 0;
    virtual bool Store(const std::string& value, PackageInfo& info) = 0;

    bool done_ = false;
};

template <auto Version, auto SmallFix>
struct OsVersionField : FirstValueField {
    OsVersionField(std::vector<PKG_INFO_TYPE> keys, const char* label)
        : FirstValueField(std::move(keys)), label(label)
    {
    }

    void Reset(PackageInfo& info) override
    {
        MemberOf(info, Version) = {};
        MemberOf(info, SmallFix) = 0;
    }
    bool Store(const std::string& value, PackageInfo& info) override
    {
        if (!ParseOsVersion(value, MemberOf(info, Version), MemberOf(info, SmallFix))) {
            PKG_LOG(LOG_ERR, "Failed to load pkg info, %s=[%s], correct-format=[%s]", label, value.c_str(),
                    kOsVersionFormat);
            return false;
        }
        return true;
    }

    const char* label;
};

struct InfoOsMinVer : OsVersionField<&Extra::os_min_ver, &Extra::os_min_ver_nano> {
    InfoOsMinVer() : OsVersionField({PKG_INFO_OS_MIN_VER, PKG_INFO_FIRMWARE}, "os_min_ver/firmware") {}
};

struct InfoOsMaxVer : OsVersionField<&Extra::os_max_ver, &Extra::os_max_ver_nano> {
    InfoOsMaxVer() : OsVersionField({PKG_INFO_OS_MAX_VER}, "os_max_ver") {}
};

// What the user interface shows

struct InfoDisplayName : FirstValueField {
    explicit InfoDisplayName(const std::string& language)
        : FirstValueField({PKG_INFO_DISPLAYNAME_LANG, PKG_INFO_DISPLAYNAME}, language)
    {
    }

    void Reset(PackageInfo& info) override { info.displayname = info.package; }
    bool Store(const std::string& value, PackageInfo& info) override
    {
        info.displayname = value;
        return true;
    }
};

// A translation counts only beside the plain description.
struct InfoDescription : InfoFieldBase {
    explicit InfoDescription(const std::string& language)
        : InfoFieldBase({PKG_INFO_DESCRIPTION, PKG_INFO_DESCRIPTION_ENU, PKG_INFO_DESCRIPTION_LANG}, language)
    {
    }

    void Init(PackageInfo& info) override { info.description.clear(); }
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override
    {
        if (type == PKG_INFO_DESCRIPTION_ENU) {
            info.description_enu = value;
        } else if (!value.empty()) {
            info.description = value;
        }
        return !info.description.empty();
    }
};

struct InfoIcon : InfoFieldBase {
    InfoIcon() : InfoFieldBase({PKG_INFO_PACKAGE_ICON, PKG_INFO_PACKAGE_ICON_256}) {}

    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override
    {
        (type == PKG_INFO_PACKAGE_ICON ? info.package_icon : info.package_icon_256) = value;
        return true;
    }
};

// A package that asks for reports is a beta, whatever else it says.
struct InfoReportUrl : InfoFieldBase {
    InfoReportUrl() : InfoFieldBase({PKG_INFO_REPORT_URL}) {}

    bool SaveValueToPkgInfo(PKG_INFO_TYPE, const std::string& value, PackageInfo& info) override
    {
        info.report_url = value;
        info.beta = info.beta || !value.empty();
        return true;
    }
};

struct InfoBeta : InfoFieldBase {
    InfoBeta() : InfoFieldBase({PKG_INFO_BETA}) {}

    bool SaveValueToPkgInfo(PKG_INFO_TYPE, const std::string& value, PackageInfo& info) override
    {
        info.beta = IsYes(value) || !info.report_url.empty();
        return true;
    }
};

struct InfoPackageUrl : InfoFieldBase {
    InfoPackageUrl() : InfoFieldBase({PKG_INFO_ADMINURL, PKG_INFO_ADMINPORT, PKG_INFO_ADMINPROTOCOL}) {}

    void Init(PackageInfo& info) override { info.adminprotocol.clear(); }
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override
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
};

struct InfoCtlStop : FirstValueField {
    InfoCtlStop() : FirstValueField({PKG_INFO_CTL_STOP, PKG_INFO_STARTABLE}) {}

    void Reset(PackageInfo& info) override { info.startable = true; }
    bool Store(const std::string& value, PackageInfo& info) override
    {
        info.startable = IsNotNo(value);
        return true;
    }
};

// What a package needs of the system and of other packages

// The profiles lie on the package's volume, so this is where every reading learns it.
struct InfoSupportAAProfile : InfoFieldBase {
    InfoSupportAAProfile() : InfoFieldBase({PKG_INFO_SUPPORT_AAPROFILE}) {}

    bool SaveValueToPkgInfo(PKG_INFO_TYPE, const std::string& value, PackageInfo& info) override
    {
        info.support_aaprofile = IsYes(value);
        info.target_volume =
            PMSGetPackageTargetVolByPath(PackagePaths::Installed(info.package).Dir().c_str());
        return true;
    }
};

// A dependency file, where the package has one, holds over the INFO value.
template <PKG_INFO_TYPE Key, auto Member>
struct DependencyField : InfoFieldBase {
    explicit DependencyField(std::string file) : InfoFieldBase({Key}), file(std::move(file)) {}

    void Init(PackageInfo& info) override { MemberOf(info, Member).clear(); }
    bool SaveValueToPkgInfo(PKG_INFO_TYPE, const std::string& value, PackageInfo& info) override
    {
        if (QLIBCFileExist(file)) {
            PMSLoadDepConfFile(file.c_str(), MemberOf(info, Member));
        } else {
            MemberOf(info, Member) = Constraints(value);
        }
        return true;
    }

    std::string file;
};

using InfoDepPkgs = DependencyField<PKG_INFO_INSTALL_DEP_PACKAGES, &PackageInfo::install_dep_packages>;
using InfoConflictPkgs =
    DependencyField<PKG_INFO_INSTALL_CONFLICT_PACKAGES, &PackageInfo::install_conflict_packages>;

template <PKG_INFO_TYPE Key, auto Bits, auto Units>
struct ServicesField : InfoFieldBase {
    ServicesField() : InfoFieldBase({Key}) {}

    bool SaveValueToPkgInfo(PKG_INFO_TYPE, const std::string& value, PackageInfo& info) override
    {
        MemberOf(info, Bits) = PackageManager::PMSExplodeServiceString(value.c_str());
        MemberOf(info, Units) = PackageManager::getServiceSetFromString(value.c_str());
        return true;
    }
};

using InfoInstallDepServices =
    ServicesField<PKG_INFO_INSTALL_DEP_SERVICES, &PackageInfo::install_dep_services,
                  &Extra::install_dep_service_set>;
using InfoStartDepServices = ServicesField<PKG_INFO_START_DEP_SERVICES, &PackageInfo::start_dep_services,
                                           &Extra::start_dep_service_set>;

struct InfoRestartServices : InfoFieldBase {
    InfoRestartServices()
        : InfoFieldBase({PKG_INFO_INSTUNINST_RESTART_SERVICES, PKG_INFO_STARTSTOP_RESTART_SERVICES})
    {
    }

    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override
    {
        (type == PKG_INFO_INSTUNINST_RESTART_SERVICES ? info.instuninst_restart_services
                                                      : info.startstop_restart_services) =
            PMSConvMapRestartService(value.c_str());
        return true;
    }
};

// Which handler serves what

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
        return new InfoDepPkgs(packagePath_ + "/conf/PKG_DEPS");
    case InfoMask::kConflictPkgs:
        return new InfoConflictPkgs(packagePath_ + "/conf/PKG_CONX");
    default:
        return MakeFrom(kOptionalFields, bit);
    }
}

} // namespace QUORPackageTool
