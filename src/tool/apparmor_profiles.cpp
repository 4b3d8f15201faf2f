/*
 * Asks the system's AppArmor script to add or remove the profiles of a list of packages. Each
 * package is first screened by name, origin, volume and status; those that fail are skipped, not
 * treated as errors. For the rest, the volume's name is written into the package's web server
 * include before the script runs once for all of them. A failure to fill in an include ends the
 * call before the script starts.
 */
#include "quorpkg/package_manager.h"

#include "tool/package_origin.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/file.h>

#include <fcntl.h>
#include <unistd.h>

namespace QUORPackageTool {
namespace {

constexpr char kProfileScript[] = "/usr/quor/etc/rc.sysv/apparmor.sh";

bool NeedsProfileChange(const PackageInfo& info, bool add)
{
    if (!info.support_aaprofile) {
        return false;
    }
    const char* name = info.package.c_str();
    // The loader puts the include into the web server's profile, and a stranger's account writes it.
    if (IsStrangersPackage(info.package)) {
        PKG_LOG(LOG_WARNING, "Skipped the profile of a package that the maker did not sign, pkg=[%s]", name);
        return false;
    }
    // This also guards FillInVolume, whose substr(1) throws on an empty string.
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
    // Adding accepts every status that got this far. Removing leaves out a running package, which
    // keeps its profile.
    return add || status != kRoughRunning;
}

// The package's account owns its target, so root changes only a regular file inside it, of no more than a
// package's file may hold, and through the descriptor that it read.
bool ReplaceWithin(const std::string& target, const std::string& path, const std::string& from,
                   const std::string& to)
{
    const util::UniqueFd file = util::OpenFileWithin(target, path, O_RDWR);
    const auto text = file ? util::ReadAll(file.Get(), kPackageFileLimit) : std::nullopt;
    if (!text) {
        return false;
    }
    const std::string replaced = util::ReplaceAll(*text, from, to);
    // Text without the placeholder counts as success and is not written. Otherwise the offset,
    // left at the end by reading, goes back to 0 first. The cut at the end matters when the text
    // shrinks: VolumePrefix has 12 characters and volume1 has 7, so each replacement would leave 5
    // stale bytes behind.
    return replaced == *text ||
           (lseek(file.Get(), 0, SEEK_SET) == 0 && util::WriteAll(file.Get(), replaced) &&
            ftruncate(file.Get(), static_cast<off_t>(replaced.size())) == 0);
}

bool FillInVolume(const PackageInfo& info)
{
    const std::string target = PackagePaths::Installed(info.package).Target();
    const std::string path = target + "/apparmor/httpd/pkg_" + info.package + ".inc";
    // Drops the leading slash, so /volume1 becomes volume1.
    const std::string volume = info.target_volume.substr(1);
    // A package need not have this include; a missing one is no failure.
    if (QLIBCFileExist(path) && !ReplaceWithin(target, path, "VolumePrefix", volume)) {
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
        // The name is checked first because it becomes part of a path and an argument of the
        // script.
        if (!util::IsPlainName(info.package) || !NeedsProfileChange(info, add)) {
            continue;
        }
        if (!FillInVolume(info)) {
            return -1;
        }
        arguments.push_back(info.package);
        names += info.package + " ";
    }
    // An empty list from the caller still runs the script, with just the action and the flag. A
    // list whose packages were all skipped does not, as the script would then get that same
    // command, and the call returns 0.
    if ((packages.empty() || !names.empty()) && util::RunTool(kProfileScript, arguments) != 0) {
        PKG_LOG(LOG_ERR, "Command failed: %s %s %s", kProfileScript, action, names.c_str());
        return -1;
    }
    return 0;
}

} // namespace QUORPackageTool
