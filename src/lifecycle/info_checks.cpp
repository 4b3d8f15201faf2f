#include "quorpkg/archive_checks.h"

#include "metadata/info_refusal.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/tool.h"
#include "tool/package_paths.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/web_server.h>

#include <algorithm>

namespace QUORPackageTool {
namespace {

constexpr char kVersionFormat[] = R"(^\d+(\.\d+){0,5}(-\d+)?$)";
constexpr int kStandardHttpPort = 80;
constexpr int kStandardHttpsPort = 443;

bool IsNumbers(std::string_view text, std::size_t most)
{
    const std::vector<std::string> pieces = util::Split(text, ".");
    return pieces.size() <= most && std::ranges::all_of(pieces, [](const std::string& piece) {
               return !piece.empty() && piece.find_first_not_of("0123456789") == std::string::npos;
           });
}

// Matches kVersionFormat.
bool IsWellFormedVersion(std::string_view version)
{
    const std::size_t dash = version.find('-');
    return IsNumbers(version.substr(0, dash), 6) &&
           (dash == std::string_view::npos || IsNumbers(version.substr(dash + 1), 1));
}

bool IsUnset(const OSVersionTriple& version, int update)
{
    return std::int64_t{version.major} + version.minor + version.build + update == 0;
}

// Releases and builds are compared on their own: a later release cannot have an earlier build.
bool IsOsWindowInverted(const PackageInfo& info)
{
    const OSVersionTriple min = info.extra->os_min_ver;
    const OSVersionTriple max = info.extra->os_max_ver;
    // The maximum's update number has a default, so it says nothing of whether there is a maximum.
    return !IsUnset(max, 0) && (std::pair(min.major, min.minor) > std::pair(max.major, max.minor) ||
                                std::pair(min.build, info.extra->os_min_ver_nano) >
                                    std::pair(max.build, info.extra->os_max_ver_nano));
}

// A package that replaces or breaks itself would remove or stop what it installs; one that conflicts with or
// depends on itself is refused by the checks of those relations.
const char* FindSelfReference(const PackageInfo& info)
{
    const std::pair<const char*, const DepPkgVector&> relations[] = {
        {"install_break_packages", info.extra->install_break_packages},
        {"install_replace_packages", info.extra->install_replace_packages},
        {"install_replace_force_packages", info.extra->install_replace_force_packages},
    };
    for (const auto& [key, packages] : relations) {
        if (std::ranges::any_of(
                packages, [&](const PackageBasicInfo& package) { return package.name == info.package; })) {
            return key;
        }
    }
    return nullptr;
}

bool IsSystemWebPort(const std::string& protocol, int port)
{
    quorw3::Engine engine;
    const quorw3::QVX webServer(engine);
    if (protocol == "http") {
        return port == kStandardHttpPort || port == static_cast<std::uint16_t>(webServer.GetHttpPort());
    }
    return protocol == "https" &&
           (port == kStandardHttpsPort || port == static_cast<std::uint16_t>(webServer.GetHttpsPort()));
}

// Why a name of the allowed letters may still not be a package's; nothing when it may be.
const char* WhyReserved(const std::string& name)
{
    if (IsSliceReserved(name)) {
        return "it is one of systemd's own slices";
    }
    if (std::ranges::find(QUORPackageCore::kRootsEntries, name) != std::end(QUORPackageCore::kRootsEntries)) {
        return "root's own files of the packages' registry and settings bear it";
    }
    if (!name.empty() && name.find_first_not_of("0123456789.") == std::string::npos) {
        return "the account tools would take digits and points alone for a numeric id";
    }
    return nullptr;
}

} // namespace

bool HasValidPackageInfo(PackageInfo& info)
{
    const char* name = info.package.c_str();
    if (!util::IsPlainName(info.package)) {
        INFO_REFUSAL("Failed to load pkg info, should not be %s, key=[package]",
                     info.package.empty() ? "empty" : "a path");
    } else if (const char* reason = WhyReserved(info.package)) {
        INFO_REFUSAL(
            "Failed to load pkg info, the name is reserved: %s; choose another, key=[package] pkg=[%s]",
            reason, name);
    } else if (!IsUsablePackageName(info.package)) {
        INFO_REFUSAL(
            "Failed to load pkg info, the name must be at most %zu ASCII letters, digits, '.', '-' or '_', "
            "not led by '.' or '-', key=[package] pkg=[%s]",
            kMaxPackageNameLength, name);
    } else if (const char* key = FindSelfReference(info)) {
        INFO_REFUSAL("Failed to load pkg info, the package names itself, key=[%s] pkg=[%s]", key, name);
    } else if (!IsWellFormedVersion(info.version)) {
        INFO_REFUSAL("Failed to load pkg info, version=[%s], correct-format=[%s]", info.version.c_str(),
                     kVersionFormat);
    } else if (info.arch.empty()) {
        INFO_REFUSAL("Failed to load pkg info, key=[arch] pkg=[%s]", name);
    } else if (IsUnset(info.extra->os_min_ver, info.extra->os_min_ver_nano)) {
        INFO_REFUSAL("Failed to load pkg info, key=[os_min_ver] pkg=[%s]", name);
    } else if (IsOsWindowInverted(info)) {
        PKG_LOG(LOG_ERR,
                "Failed to load pkg info, both feature / build number of os_min_ver(firmware) should not be "
                "greater than os_max_ver pkg=[%s]",
                name);
    } else {
        return true;
    }
    return false;
}

bool PMSCheckPackagePortConflict(const PackageInfo& info)
{
    PackageInfo installed;
    if (PMSCheckPackage(info.package) &&
        !PackageManager::getInstallPackageInfo(info.package, installed, nullptr, InfoMask::kAll)) {
        PKG_LOG(LOG_ERR, "Previous %s not installed, upgrade not possible", info.package.c_str());
        return false;
    }
    const int port = info.adminport;
    if (!info.checkport || port <= 0 || port == installed.adminport) {
        return false;
    }
    return std::ranges::any_of(info.adminprotocol, [port](const std::string& protocol) {
        return !IsSystemWebPort(protocol, port) && WebUtils::IsPortConflict(protocol, port, port);
    });
}

} // namespace QUORPackageTool
