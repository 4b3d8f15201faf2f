#include "quorpkg/package_manager.h"

#include "tool/package_paths.h"
#include "util/log.h"
#include "util/path.h"

#include <quor/exec.h>
#include <quor/file.h>

namespace QUORPackageTool {
namespace {

constexpr char kProfileScript[] = "/usr/quor/etc/rc.sysv/apparmor.sh";

bool NeedsProfileChange(const PackageInfo& info, bool add)
{
    if (!info.support_aaprofile) {
        return false;
    }
    const char* name = info.package.c_str();
    if (info.target_volume.empty()) {
        PKG_LOG(LOG_ERR, "failed to get package %s's target volume", name);
        return false;
    }
    int status = kRoughNotInstalled;
    if (!PackageManager().getPkgRoughStatus(info.package, status)) {
        PKG_LOG(LOG_ERR, "failed to get package %s's rough status", name);
        return false;
    }
    if (status == kRoughBroken) {
        PKG_LOG(LOG_ERR, "package %s is not installed or not operable", name);
        return false;
    }
    return add || status != kRoughRunning;
}

bool FillInVolume(const PackageInfo& info)
{
    const std::string path =
        PackagePaths::Installed(info.package).Target() + "/apparmor/httpd/pkg_" + info.package + ".inc";
    const std::string volume = info.target_volume.substr(1);
    if (QLIBCFileExist(path) && QLIBCFileReplaceSubStr(path, "VolumePrefix", volume) < 0) {
        PKG_LOG(LOG_ERR, "Command failed: replace VolumePrefix with %s failed... for  %s [%m]",
                volume.c_str(), path.c_str());
        return false;
    }
    return true;
}

} // namespace

int PackageManager::ReloadPackageListAppArmor(const std::vector<PackageInfo>& packages, bool add,
                                              bool secondFlag)
{
    const char* action = add ? "add_packages_profile" : "remove_packages_profile";
    std::vector<std::string> arguments{action, secondFlag ? "no" : "yes"};
    std::string names;
    for (const PackageInfo& info : packages) {
        if (!util::IsPlainName(info.package) || !NeedsProfileChange(info, add)) {
            continue;
        }
        if (!FillInVolume(info)) {
            return -1;
        }
        arguments.push_back(info.package);
        names += info.package + " ";
    }
    if ((packages.empty() || !names.empty()) && QLIBCExec(kProfileScript, arguments) != 0) {
        PKG_LOG(LOG_ERR, "Command failed: %s %s %s", kProfileScript, action, names.c_str());
        return -1;
    }
    return 0;
}

} // namespace QUORPackageTool
