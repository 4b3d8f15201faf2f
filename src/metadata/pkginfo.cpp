#include "quorpkg/package_info.h"

#include "core/system_files.h"
#include "metadata/info_refusal.h"
#include "quorpkg/files.h"
#include "quorpkg/info_fields.h"
#include "tool/language.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/ini.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/file.h>
#include <quor/key_value.h>
#include <quor/szhash.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace QUORPackageTool {
namespace {

using namespace InfoMask;

constexpr PKG_INFO_ADDITIONAL kAlways = 0;

struct InfoKey {
    PKG_INFO_TYPE type;
    const char* name;
    PKG_INFO_ADDITIONAL selectedBy;
};

// Handlers run in this order, and some rely on it: the name comes first, "report_url" before "beta".
constexpr InfoKey kKeys[] = {
    {PKG_INFO_PACKAGE, "package", kAlways},
    {PKG_INFO_VERSION, "version", kAlways},
    {PKG_INFO_DESCRIPTION, "description", kDescription},
    {PKG_INFO_DISPLAYNAME, "displayname", kDisplayName},
    {PKG_INFO_MAINTAINER, "maintainer", kMaintainer},
    {PKG_INFO_DISTRIBUTOR, "distributor", kDistributor},
    {PKG_INFO_OS_NAME, "os_name", kAlways},
    {PKG_INFO_ARCH, "arch", kAlways},
    {PKG_INFO_EXCLUDE_ARCH, "exclude_arch", kAlways},
    {PKG_INFO_MODEL, "model", kAlways},
    {PKG_INFO_EXCLUDE_MODEL, "exclude_model", kAlways},
    {PKG_INFO_ADMINPROTOCOL, "adminprotocol", kUrl},
    {PKG_INFO_ADMINURL, "adminurl", kUrl},
    {PKG_INFO_ADMINPORT, "adminport", kUrl},
    {PKG_INFO_FIRMWARE, "firmware", kAlways},
    {PKG_INFO_QVXUIDIR, "qvxuidir", kAlways},
    {PKG_INFO_QVXAPPNAME, "qvxappname", kQvxApps},
    {PKG_INFO_QVXAPPPAGE, "qvxapppage", kQvxAppPage},
    {PKG_INFO_QVXAPPLAUNCHNAME, "qvxapplaunchname", kQvxAppLaunchName},
    {PKG_INFO_CHECKPORT, "checkport", kAlways},
    {PKG_INFO_STARTABLE, "startable", kStartable},
    {PKG_INFO_HELPURL, "helpurl", kHelpUrl},
    {PKG_INFO_INSTALL_REBOOT, "install_reboot", kInstallReboot},
    {PKG_INFO_INSTALL_DEP_PACKAGES, "install_dep_packages", kDependentPackages},
    {PKG_INFO_INSTALL_DEP_SERVICES, "install_dep_services", kInstallDependentServices},
    {PKG_INFO_INSTUNINST_RESTART_SERVICES, "instuninst_restart_services", kRestartServices},
    {PKG_INFO_STARTSTOP_RESTART_SERVICES, "startstop_restart_services", kRestartServices},
    {PKG_INFO_START_DEP_SERVICES, "start_dep_services", kStartDependentServices},
    {PKG_INFO_CHECKSUM, "checksum", kAlways},
    {PKG_INFO_PACKAGE_ICON, "package_icon", kIcon},
    {PKG_INFO_PACKAGE_ICON_256, "package_icon_256", kIcon},
    {PKG_INFO_REPORT_URL, "report_url", kReportBetaUrl},
    {PKG_INFO_SUPPORT_CENTER, "support_center", kSupportCenter},
    {PKG_INFO_SUPPORT_AAPROFILE, "support_aaprofile", kAlways},
    {PKG_INFO_SUPPORT_URL, "support_url", kSupportUrl},
    {PKG_INFO_ALLOW_ALTPORT, "allow_altport", kAlways},
    {PKG_INFO_EXTRACTSIZE, "extractsize", kAlways},
    {PKG_INFO_INSTALL_CONFLICT_PACKAGES, "install_conflict_packages", kConflictPkgs},
    {PKG_INFO_DISTRIBUTOR_URL, "distributor_url", kDistributorUrl},
    {PKG_INFO_MAINTAINER_URL, "maintainer_url", kMaintainerUrl},
    {PKG_INFO_SILENT_INSTALL, "silent_install", kSilentInstall},
    {PKG_INFO_SILENT_UPGRADE, "silent_upgrade", kSilentUpgrade},
    {PKG_INFO_SILENT_UNINSTALL, "silent_uninstall", kSilentUninstall},
    {PKG_INFO_INSTALL_TYPE, "install_type", kInstallType},
    {PKG_INFO_PRECHECKSTARTSTOP, "precheckstartstop", kAlways},
    {PKG_INFO_USE_DEPRECATED_REPLACE_MECHANISM, "use_deprecated_replace_mechanism", kAlways},
    {PKG_INFO_BETA, "beta", kBeta},
    {PKG_INFO_OS_MIN_VER, "os_min_ver", kAlways},
    {PKG_INFO_OS_MAX_VER, "os_max_ver", kAlways},
    {PKG_INFO_CTL_UNINSTALL, "ctl_uninstall", kCtlUninstall},
    {PKG_INFO_CTL_STOP, "ctl_stop", kStartable},
    {PKG_INFO_INSTALL_REPLACE_PACKAGES, "install_replace_packages", kReplacePkgs},
    {PKG_INFO_INSTALL_REPLACE_FORCE_PACKAGES, "install_replace_force_packages", kReplaceForcePkgs},
    {PKG_INFO_INSTALL_PROVIDE_PACKAGES, "install_provide_packages", kProvidePkgs},
    {PKG_INFO_INSTALL_BREAK_PACKAGES, "install_break_packages", kBreakPkgs},
    {PKG_INFO_SUPPORT_MOVE, "support_move", kSupportMove},
    {PKG_INFO_INSTALL_ON_COLD_STORAGE, "install_on_cold_storage", kInstallOnColdStorage},
};

std::string SystemLanguage()
{
    std::string language;
    if (QLIBCFileGetKeyValue(QUORPackageCore::kSystemConf, "language", language) <= 0) {
        PKG_LOG(LOG_ERR, "Failed to get value '%s' from '%s'", "language", QUORPackageCore::kSystemConf);
    }
    return language;
}

using InfoValues = std::map<std::string, std::string>;

// Leaves only those texts in other languages that are in `language`.
void DropOtherTranslations(InfoValues& values, const std::string& language)
{
    std::erase_if(values, [&language](const auto& value) {
        const std::string_view key = value.first;
        return (key.starts_with("description_") || key.starts_with("displayname_")) &&
               key.substr(key.find('_') + 1) != language;
    });
}

struct HashDeleter {
    void operator()(QLIBSZHASH* hash) const { QLIBCSzHashFree(hash); }
};
using UniqueHash = std::unique_ptr<QLIBSZHASH, HashDeleter>;

UniqueHash HashOf(const InfoValues& values)
{
    constexpr int kCapacity = 512;
    UniqueHash hash(QLIBCSzHashAlloc(kCapacity));
    for (const auto& [key, value] : values) {
        if (!hash || QLIBCSzHashSetValue(hash.get(), key.c_str(), value.c_str()) < 0) {
            return nullptr;
        }
    }
    return hash;
}

// The loader deletes each factory that another replaces; this one also deletes its last.
struct OwningLoader : InfoLoader {
    using InfoLoader::InfoLoader;
    OwningLoader(const OwningLoader&) = delete;
    OwningLoader& operator=(const OwningLoader&) = delete;
    ~OwningLoader() { SetFactory(nullptr); }
};

bool LoadGeneralFields(InfoLoader& loader, QLIBSZHASH* values, PackageInfo& info)
{
    return std::ranges::all_of(kKeys, [&](const InfoKey& key) {
        const std::unique_ptr<InfoFieldBase> field(
            key.selectedBy == kAlways ? loader.InfoFieldSelect(key.type) : nullptr);
        return !field || field->LoadValueToInfo(values, info);
    });
}

// A refused optional value never fails the reading.
void LoadOptionalFields(InfoLoader& loader, PKG_INFO_ADDITIONAL mask, QLIBSZHASH* values, PackageInfo& info)
{
    for (const InfoKey& key : kKeys) {
        const std::unique_ptr<InfoFieldBase> field(
            (mask & key.selectedBy) != 0 ? loader.InfoFieldSelect(key.selectedBy) : nullptr);
        if (field) {
            field->LoadValueToInfo(values, info);
        }
    }
}

bool HasUninstallWizard(const PackagePaths& paths, const char* language)
{
    if (!QLIBCFileCheckDir(paths.Wizards())) {
        return false;
    }
    const auto exists = [&paths](const std::string& suffix) {
        const std::string file = paths.Wizards() + "/uninstall_uifile" + suffix;
        return QUORPackageCore::IsFileExists(file + ".sh") || QUORPackageCore::IsFileExists(file);
    };
    const std::string code = language ? language : SystemLanguage();
    return exists("") || (util::IsPlainName(code) && exists("_" + code));
}

thread_local std::string infoRefusal;

// The key of the line that an INFO over the bound of a package's file crosses it in: a value that long is
// what makes one that large.
std::string KeyAtTheBound(const std::string& path)
{
    const util::UniqueFd file = util::OpenRegularFile(path);
    std::string head(kPackageFileLimit, '\0');
    std::size_t read = 0;
    while (file && read < head.size()) {
        const ssize_t count = TEMP_FAILURE_RETRY(::read(file.Get(), head.data() + read, head.size() - read));
        if (count <= 0) {
            break;
        }
        read += static_cast<std::size_t>(count);
    }
    head.resize(read);
    const std::size_t start = head.rfind('\n') == std::string::npos ? 0 : head.rfind('\n') + 1;
    constexpr std::size_t kLongestKey = 128;
    const std::string_view line = std::string_view(head).substr(start, kLongestKey);
    return util::Trim(line.substr(0, line.find('=')));
}

} // namespace

const std::string& LastInfoRefusal()
{
    return infoRefusal;
}

void KeepInfoRefusal(std::string reason)
{
    infoRefusal = std::move(reason);
}

std::string InfoPackageRefusal(const std::string& name)
{
    return infoRefusal.empty()
               ? util::Format("key [package]=[%s] is illegal: a package's name is at most %zu "
                              "ASCII letters, digits, '.', '-' or '_', not led by '.' or '-'",
                              name.c_str(), kMaxPackageNameLength)
               : infoRefusal;
}

const std::map<unsigned long long, PKG_INFO_ADDITIONAL> g_MappingPKGInfoAdditional = [] {
    std::map<unsigned long long, PKG_INFO_ADDITIONAL> bits;
    for (const InfoKey& key : kKeys) {
        if (key.selectedBy != kAlways) {
            bits.emplace(key.type, key.selectedBy);
        }
    }
    return bits;
}();

std::map<unsigned long long, std::string>& getInfoFieldsMap()
{
    static auto names = [] {
        std::map<unsigned long long, std::string> table;
        for (const InfoKey& key : kKeys) {
            table.emplace(key.type, key.name);
        }
        return table;
    }();
    return names;
}

InfoFieldBase::InfoFieldBase(std::vector<PKG_INFO_TYPE> keys, const std::string& language)
    : keys_(std::move(keys)), language_(language.empty() ? SystemLanguage() : language)
{
}

InfoFieldBase::~InfoFieldBase() = default;

bool InfoFieldBase::LoadValueToInfo(QLIBSZHASH* hash, PackageInfo& info)
{
    Init(info);
    return std::ranges::all_of(keys_, [&](PKG_INFO_TYPE type) {
        const std::string value = GetRawValue(hash, type);
        if (value.empty() && IsKeyRequired(type)) {
            INFO_REFUSAL("Failed to load pkg info, should not be empty, key=[%s]", KeyName(type).c_str());
            return false;
        }
        return SaveValueToPkgInfo(type, value, info);
    });
}

std::string InfoFieldBase::GetRawValue(QLIBSZHASH* hash, PKG_INFO_TYPE type)
{
    return util::OrEmpty(QLIBCSzHashGetValue(hash, KeyName(type).c_str()));
}

void InfoFieldBase::Init(PackageInfo& /*info*/) {}

bool InfoFieldBase::IsKeyRequired(PKG_INFO_TYPE /*type*/)
{
    return false;
}

InfoLoader::InfoLoader(InfoFieldFactory* factory) : factory_(factory) {}

void InfoLoader::SetFactory(InfoFieldFactory* factory)
{
    delete std::exchange(factory_, factory);
}

InfoFieldBase* InfoLoader::InfoFieldSelect(unsigned long long selector)
{
    return factory_->CreateInfoField(selector);
}

std::string InfoFieldBase::KeyName(PKG_INFO_TYPE type) const
{
    switch (type) {
    case PKG_INFO_DESCRIPTION_ENU:
        return "description_enu";
    case PKG_INFO_DESCRIPTION_LANG:
        return "description_" + language_;
    case PKG_INFO_DISPLAYNAME_LANG:
        return "displayname_" + language_;
    default:
        const auto found = getInfoFieldsMap().find(type);
        return found == getInfoFieldsMap().end() ? "" : found->second;
    }
}

bool PMSLoadPKGInfoFile(const std::string& path, PackageInfo& info, const char* language,
                        PKG_INFO_ADDITIONAL mask)
{
    // The arguments may be parts of the record that is reset here.
    const PackagePaths paths = PackagePaths::At(path);
    const std::string translation = util::OrEmpty(language);
    info = {};
    KeepInfoRefusal({});
    if (path.empty() || !QLIBCFileExist(paths.Info())) {
        QLIBC_SET_ERROR(CoreError::kFileNotFound);
        return false;
    }
    // One read gives the check and the keys the same text; a list reads every package's INFO.
    const auto text = util::ReadRegularFile(paths.Info(), kPackageFileLimit);
    if (!text && errno == EFBIG) {
        INFO_REFUSAL("Failed to read pkg info, it is larger than %zu bytes, the bound of a package's file, "
                     "key=[%s] path=[%s]",
                     kPackageFileLimit, KeyAtTheBound(paths.Info()).c_str(), paths.Info().c_str());
        QLIBC_SET_ERROR(CoreError::kReadFailed);
        return false;
    }
    if (!text) {
        INFO_REFUSAL("Failed to read pkg info, path=[%s] err=[%m]", paths.Info().c_str());
        QLIBC_SET_ERROR(errno == ENOENT ? CoreError::kFileNotFound : CoreError::kReadFailed);
        return false;
    }
    // A reader of C strings would take another value from the same line than one of the whole line does: the
    // name would then be one package's for the registry and another's for whoever reads INFO there.
    if (const std::size_t nul = text->find('\0'); nul != std::string::npos) {
        const std::string_view before = std::string_view(*text).substr(0, nul);
        const auto line = std::ranges::count(before, '\n') + 1;
        // The key of the line, as far as it goes before the NUL.
        const std::string_view start = before.substr(before.rfind('\n') + 1);
        const std::string key = util::Trim(start.substr(0, start.find('=')));
        INFO_REFUSAL("Failed to load pkg info, it holds a NUL byte, key=[%s] path=[%s] line=[%td]",
                     key.c_str(), paths.Info().c_str(), line);
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return false;
    }
    InfoValues values = util::ParseKeyValues(*text);
    DropOtherTranslations(values, translation);
    const UniqueHash hash = HashOf(values);
    if (!hash) {
        PKG_LOG_CORE(LOG_ERR, "Failed to keep the keys of %s", paths.Info().c_str());
        return false;
    }

    OwningLoader loader(new GeneralFieldFactory());
    if (!LoadGeneralFields(loader, hash.get(), info)) {
        return false;
    }
    // With no translation left any language will do, and naming one spares a look at the system's.
    loader.SetFactory(
        new AdditionalFieldFactory(translation.empty() ? kDefaultLanguage : translation, paths.Dir()));
    LoadOptionalFields(loader, mask, hash.get(), info);

    if ((mask & kIsUninstallPages) != 0) {
        info.is_uninstall_pages = HasUninstallWizard(paths, language ? translation.c_str() : nullptr);
    }
    return true;
}

} // namespace QUORPackageTool
