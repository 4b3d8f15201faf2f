#include "quorpkg/builtin.h"

#include "core/system_files.h"
#include "tool/package_paths.h"
#include "util/log.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/file.h>
#include <quor/key_value.h>
#include <quor/system.h>

namespace PackageBuiltin {

using QUORPackageCore::kDefaultSystemConf;

namespace {

// An upgrade of the operating system leaves the version of the replaced one here.
constexpr char kOldVersionFile[] = "/.old_patch_info/VERSION";

constexpr int kUnknown = -1;
constexpr int kPkg07LastOldMajor = 6;
constexpr int kPkg26FirstOldBuild = 15031;
constexpr int kPkg36FirstOldBuild = 14601;

int GetOldNumber(const char* key)
{
    std::string value;
    if (QLIBCFileGetKeyValue(kOldVersionFile, key, value) < 0) {
        PKG_LOG(LOG_ERR, "quorpkg: Failed to get %s from %s", key, kOldVersionFile);
        return kUnknown;
    }
    return util::LeadingInt(value);
}

int GetOldBuildNumber()
{
    return GetOldNumber("buildnumber");
}

bool IsPackageDirExists(const std::string& pkg)
{
    return QLIBCFileCheckDir(QUORPackageTool::PackagePaths::Installed(pkg).Dir());
}

bool IsCopyFeatureSupported()
{
    bool supported = false;
    for (const char* key : {"bundledpkg36", "cardsync"}) {
        std::string value;
        if (QLIBCFileGetKeyValue(kDefaultSystemConf, key, value) < 0) {
            PKG_LOG(LOG_ERR, "quorpkg: Failed to get %s in %s", key, kDefaultSystemConf);
            return false;
        }
        supported = supported || value == "yes";
    }
    return supported;
}

bool IsRegQVXEdition(const std::string&, bool, int, BuiltinConfig&)
{
    return QLIBCIsRegQVX() == 1;
}

bool IsK9FsSupported(const std::string&, bool, int, BuiltinConfig&)
{
    std::string value;
    if (QLIBCFileGetKeyValue(kDefaultSystemConf, "support_k9fs", value) < 0) {
        PKG_LOG(LOG_ERR, "quorpkg: Failed to get support_k9fs in [%s]", kDefaultSystemConf);
        return false;
    }
    return value == "yes";
}

} // namespace

const std::set<std::string> gsetHighPriorityBuiltinPkgNames = {"BundledPkg22", "BundledPkg23", "BundledPkg24",
                                                               "BundledPkg25"};

const std::set<std::string> gsetAlwaysInstallBuiltinPkgNames = {
    "BundledPkg11", "BundledPkg18", "BundledPkg22", "BundledPkg23", "BundledPkg24",
    "BundledPkg25", "BundledPkg29", "BundledPkg30", "BundledPkg38"};

const std::map<std::string, InstallPredicate> gmapConditionalInstallBuiltinPkgs = {
    {"BundledPkg01", ShouldInstallBundledPkg01}, {"BundledPkg02", IsRegQVXEdition},
    {"BundledPkg03", IsRegQVXEdition},           {"BundledPkg04", IsRegQVXEdition},
    {"BundledPkg05", IsRegQVXEdition},           {"BundledPkg06", IsRegQVXEdition},
    {"BundledPkg07", ShouldInstallBundledPkg07}, {"BundledPkg08", IsRegQVXEdition},
    {"BundledPkg10", ShouldInstallBundledPkg10}, {"BundledPkg13", IsK9FsSupported},
    {"BundledPkg14", IsRegQVXEdition},           {"BundledPkg15", IsRegQVXEdition},
    {"BundledPkg16", IsRegQVXEdition},           {"BundledPkg17", IsRegQVXEdition},
    {"BundledPkg19", IsRegQVXEdition},           {"BundledPkg20", IsRegQVXEdition},
    {"BundledPkg21", IsRegQVXEdition},           {"BundledPkg26", ShouldInstallBundledPkg26},
    {"BundledPkg27", IsRegQVXEdition},           {"BundledPkg28", IsRegQVXEdition},
    {"BundledPkg31", IsRegQVXEdition},           {"BundledPkg33", IsRegQVXEdition},
    {"BundledPkg35", IsRegQVXEdition},           {"BundledPkg36", ShouldInstallBundledPkg36},
};

bool IsHighPriorityPackage(const std::string& pkg)
{
    return gsetHighPriorityBuiltinPkgNames.contains(pkg);
}

bool ShouldInstallPackage(const std::string& pkg, BuiltinConfig& config)
{
    if (gsetAlwaysInstallBuiltinPkgNames.contains(pkg)) {
        return true;
    }
    const auto row = gmapConditionalInstallBuiltinPkgs.find(pkg);
    if (row == gmapConditionalInstallBuiltinPkgs.end()) {
        return false;
    }
    const bool oldInfoMissing = !QLIBCFileExist(kOldVersionFile);
    return row->second(pkg, oldInfoMissing, oldInfoMissing ? 0 : GetOldBuildNumber(), config);
}

bool ShouldInstallBundledPkg01(const std::string&, bool, int, BuiltinConfig&)
{
    std::string value;
    if (QLIBCFileGetKeyValue(kDefaultSystemConf, "support_mib", value) <= 0 || value.empty()) {
        PKG_LOG(LOG_ERR, "quorpkg: Failed to get support_mib in %s", kDefaultSystemConf);
        return false;
    }
    return value == "yes";
}

bool ShouldInstallBundledPkg07(const std::string& pkg, bool oldInfoMissing, int, BuiltinConfig&)
{
    if (oldInfoMissing || IsPackageDirExists(pkg)) {
        return false;
    }
    const int oldMajor = GetOldNumber("majorversion");
    return oldMajor != kUnknown && oldMajor <= kPkg07LastOldMajor;
}

bool ShouldInstallBundledPkg10(const std::string& pkg, bool oldInfoMissing, int, BuiltinConfig&)
{
    return !oldInfoMissing && IsPackageDirExists(pkg);
}

bool ShouldInstallBundledPkg26(const std::string& pkg, bool oldInfoMissing, int oldBuild, BuiltinConfig&)
{
    return !oldInfoMissing && oldBuild >= kPkg26FirstOldBuild && !IsPackageDirExists(pkg) &&
           util::RunTool("/usr/bin/python", {"/usr/quor/quorstandby/sbin/check_volmirror.py"}) == 0;
}

bool ShouldInstallBundledPkg36(const std::string& pkg, bool oldInfoMissing, int oldBuild, BuiltinConfig&)
{
    const bool due = oldInfoMissing || (oldBuild >= kPkg36FirstOldBuild && !IsPackageDirExists(pkg));
    return due && IsCopyFeatureSupported();
}

} // namespace PackageBuiltin
