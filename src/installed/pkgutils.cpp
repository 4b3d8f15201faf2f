#include "quorpkg/package_utils.h"

#include "quorpkg/info_service.h"
#include "quorpkg/installed.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/tool.h"
#include "tool/package_paths.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/cgi.h>
#include <quor/volume.h>

#include <cstdlib>

namespace QUOR_PACKAGE {
namespace {

using QUORPackageCore::Modules;
using QUORPackageTool::PackageInfo;
using QUORPackageTool::PackageManager;
using namespace QUORPackageTool::InfoMask;

Json::Value ToJson(const QUORPackageTool::DepPkgVector& rules)
{
    Json::Value json;
    rules.toJSON(json);
    return json;
}

template <typename Plain>
Json::Value ToJson(const Plain& value)
{
    return value;
}

template <auto Member>
Json::Value Read(const PackageInfo& info)
{
    return ToJson(info.*Member);
}

template <auto Member>
Json::Value ReadExtra(const PackageInfo& info)
{
    return ToJson(info.extra.operator->()->*Member);
}

// The applications that INFO names, then the others that the package's UI configuration brings.
Json::Value ReadAppNames(const PackageInfo& info)
{
    std::set<std::string> others;
    if (!Modules::getPackageInstalledService().GetAppNamesByName(info.package, others)) {
        return info.qvxappname;
    }
    for (const std::string& name : util::Split(info.qvxappname, " ")) {
        others.erase(name);
    }
    return info.qvxappname + " " + util::Join(others, " ");
}

Json::Value ReadStartServices(const PackageInfo& info)
{
    Json::Value services(Json::arrayValue);
    PackageManager::parseService(info.start_dep_services, services);
    return services;
}

struct Field {
    const char* name;
    PKG_INFO_ADDITIONAL bit;
    Json::Value (*read)(const PackageInfo&) = nullptr; // null: not an INFO field, the list writes it
};

using Extra = QUORPackageTool::PackageInfoExtraPrivate;

constexpr Field kFields[] = {
    {"description", kDescription, Read<&PackageInfo::description>},
    {"description_enu", kDescriptionEnu, Read<&PackageInfo::description_enu>},
    {"beta", kBeta, Read<&PackageInfo::beta>},
    {"distributor", kDistributor, Read<&PackageInfo::distributor>},
    {"distributor_url", kDistributorUrl, Read<&PackageInfo::distributor_url>},
    {"maintainer", kMaintainer, Read<&PackageInfo::maintainer>},
    {"maintainer_url", kMaintainerUrl, Read<&PackageInfo::maintainer_url>},
    {"qvx_apps", kQvxApps, ReadAppNames},
    {"qvx_app_page", kQvxAppPage, Read<&PackageInfo::qvxapppage>},
    {"qvx_app_launch_name", kQvxAppLaunchName, ReadExtra<&Extra::qvxapplaunchname>},
    {"help_url", kHelpUrl, Read<&PackageInfo::helpurl>},
    {"report_beta_url", kReportBetaUrl, Read<&PackageInfo::report_url>},
    {"support_center", kSupportCenter, Read<&PackageInfo::support_center>},
    {"startable", kStartable, Read<&PackageInfo::startable>},
    {"support_url", kSupportUrl, Read<&PackageInfo::support_url>},
    {"install_reboot", kInstallReboot, Read<&PackageInfo::install_reboot>},
    {"url", kUrl},
    {"status", kStatus},
    {"installed_info", kInstalledInfo},
    {"is_uninstall_pages", kIsUninstallPages, Read<&PackageInfo::is_uninstall_pages>},
    {"uninstall_pages", kUninstallPages},
    {"silent_install", kSilentInstall, Read<&PackageInfo::silent_install>},
    {"silent_upgrade", kSilentUpgrade, Read<&PackageInfo::silent_upgrade>},
    {"silent_uninstall", kSilentUninstall, Read<&PackageInfo::silent_uninstall>},
    {"autoupdate", kAutoUpdate},
    {"install_type", kInstallType, Read<&PackageInfo::install_type>},
    {"dependent_packages", kDependentPackages, Read<&PackageInfo::install_dep_packages>},
    {"start_dependent_services", kStartDependentServices, ReadStartServices},
    {"installing_progress", kInstallingProgress},
    {"ctl_uninstall", kCtlUninstall, ReadExtra<&Extra::ctl_uninstall>},
    {"log_path", kLogPath},
    {"updated_at", kUpdatedAt},
    {"break_pkgs", kBreakPkgs, ReadExtra<&Extra::install_break_packages>},
    {"replace_pkgs", kReplacePkgs, ReadExtra<&Extra::install_replace_packages>},
    {"replace_force_pkgs", kReplaceForcePkgs, ReadExtra<&Extra::install_replace_force_packages>},
    {"status_norun_script", kStatusNorunScript},
    {"provide_pkgs", kProvidePkgs, ReadExtra<&Extra::install_provide_packages>},
    {"install_on_cold_storage", kInstallOnColdStorage, ReadExtra<&Extra::install_on_cold_storage>},
    {"status_sketch", kStatusSketch},
    {"available_operation", kAvailableOperation},
};

std::string WithoutPort(const std::string& host)
{
    // The colons of an IPv6 address stand between brackets.
    const std::size_t bracket = host.starts_with('[') ? host.find(']') : 0;
    return host.substr(0, host.find(':', bracket));
}

bool IsVolumeBroken(const std::string& volume)
{
    if (volume.empty() || volume.starts_with(QUORPackageTool::kSystemInstallPath)) {
        return false;
    }
    static std::map<std::string, bool> known;
    if (const auto answer = known.find(volume); answer != known.end()) {
        return answer->second;
    }
    QUORMountVolInfo mount;
    if (QUORMountVolInfoGet(volume, mount) < 0) {
        PKG_LOG(LOG_ERR, "Failed to get volume info, path=[%s]", volume.c_str());
        return true;
    }
    return known[volume] = !(mount.mounted && mount.writable);
}

} // namespace

PKG_INFO_ADDITIONAL PackageUtils::ParseAdditional(const Json::Value& names)
{
    PKG_INFO_ADDITIONAL mask = kNone;
    for (const Json::Value& name : util::IfArray(names)) {
        const std::string text = name.isString() ? name.asString() : "";
        for (const Field& field : kFields) {
            mask |= util::EqualsIgnoreCase(text, field.name) ? field.bit : kNone;
        }
    }
    return mask;
}

PKG_INFO_ADDITIONAL PackageUtils::ParseAdditional(const std::vector<std::string>& names)
{
    return ParseAdditional(util::ToJsonArray(names));
}

void PackageUtils::DumpInfo(const PackageInfo& info, PKG_INFO_ADDITIONAL mask, Json::Value& out)
{
    out["id"] = info.package;
    out["version"] = info.version;
    out["name"] = info.displayname;
    if (mask != kNone) {
        DumpAdditionalInfo(info, mask, util::MakeObject(out["additional"]));
    }
}

void PackageUtils::DumpAdditionalInfo(const PackageInfo& info, PKG_INFO_ADDITIONAL mask, Json::Value& out)
{
    for (const Field& field : kFields) {
        if (field.read && (mask & field.bit) != 0) {
            out[field.name] = field.read(info);
        }
    }
}

void PackageUtils::DumpLicense(const PackageInfo& info, Json::Value& out)
{
    if (!info.license.empty()) {
        out["licence"] = QuorCgiURLEncode(info.license);
    }
}

void PackageUtils::DumpUIFIle(const PackageInfo& info, Json::Value& out)
{
    out = QuorCgiURLEncode(util::ToCompactJson(info.wizard));
}

void PackageUtils::DumpUninstallPages(const std::string& user, const std::string& language,
                                      const PackageInfo& info, PackageManager& /*manager*/, Json::Value& out)
{
    PackageInfo withWizard = info;
    const std::string dir = QUORPackageTool::PackagePaths::Installed(info.package).Dir();
    if (!util::IsPlainName(info.package) ||
        !Modules::getPackageInfoService().LoadUninstallWizardByPath(user, language, dir, withWizard)) {
        PKG_LOG(LOG_DEBUG, "Failed to read uninstall uifile, pkg=[%s]", info.package.c_str());
    }
    DumpUIFIle(withWizard, out["uninstall_pages"]);
}

Json::Value PackageUtils::GetPackageUrls(const PackageInfo& info)
{
    Json::Value urls(Json::arrayValue);
    const char* host = std::getenv("HTTP_HOST");
    if (!host || (info.adminport == 0 && info.adminurl.empty())) {
        return urls;
    }
    std::string location = "://" + WithoutPort(host);
    if (info.adminport != 0) {
        location += ":" + std::to_string(info.adminport);
    }
    if (!info.adminurl.empty() && !info.adminurl.starts_with('/')) {
        location += '/';
    }
    location += info.adminurl;
    for (const std::string& protocol : info.adminprotocol) {
        urls.append(protocol + location);
    }
    return urls;
}

void PackageUtils::DumpInstallPath(const PackageInfo& info, Json::Value& out)
{
    const std::string target = QUORPackageTool::PMSGetPackageTarget(info.package);
    std::string volume;
    if (VolumePathParseEx(target, volume) != 0) {
        volume = target;
    }
    Json::Value installed;
    installed["is_brick"] = false;
    installed["is_broken"] = IsVolumeBroken(volume);
    installed["path"] = target;
    out["installed_info"] = std::move(installed);
}

std::string PackageUtils::joinStringArray(std::vector<std::string> items, std::string separator)
{
    return util::Join(items, separator);
}

} // namespace QUOR_PACKAGE
