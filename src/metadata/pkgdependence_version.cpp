#include "metadata/pkgdependence.h"

#include "core/system_files.h"
#include "quorpkg/dependency.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/key_value.h>

#include <array>
#include <compare>

namespace QUORPackageTool {
namespace {

using QUORPackageCore::kDefaultSystemConf;
using QUORPackageCore::kVersionFile;

struct SplitVersion {
    std::string dotted;
    std::uint32_t build = 0;
};

// A number alone is a build number.
SplitVersion SplitVersionBuild(const std::string& version)
{
    const auto build = [](const std::string& text) {
        return static_cast<std::uint32_t>(util::LeadingInt(text));
    };
    if (const std::size_t dash = version.find('-'); dash != std::string::npos) {
        return {version.substr(0, dash), build(version.substr(dash + 1))};
    }
    return util::Contains(version, ".") ? SplitVersion{version, 0} : SplitVersion{"", build(version)};
}

std::vector<int> DottedNumbers(const std::string& dotted)
{
    std::vector<int> numbers;
    for (const std::string& piece : util::Split(dotted, ".")) {
        numbers.push_back(util::LeadingInt(piece));
    }
    return numbers;
}

std::strong_ordering CompareVersions(const std::string& left, const std::string& right, PKG_COMPARE_FLAG flag)
{
    if (left.empty() || right.empty()) {
        return std::strong_ordering::equal;
    }
    const SplitVersion a = SplitVersionBuild(left);
    const SplitVersion b = SplitVersionBuild(right);
    if (flag != PKG_COMPARE_BUILD && !a.dotted.empty() && !b.dotted.empty()) {
        if (const auto order = DottedNumbers(a.dotted) <=> DottedNumbers(b.dotted); std::is_neq(order)) {
            return order;
        }
    }
    if (flag == PKG_COMPARE_DOTTED || (flag == PKG_COMPARE_DEFAULT && b.build == 0)) {
        return std::strong_ordering::equal;
    }
    return a.build <=> b.build;
}

} // namespace

bool compareVersionString(const std::string& left, const std::string& right, PKG_VERSION_COMPOP op,
                          PKG_COMPARE_FLAG flag)
{
    const std::strong_ordering order = CompareVersions(left, right, flag);
    switch (op) {
    case PKG_VERSION_EQ:
        return std::is_eq(order);
    case PKG_VERSION_GT:
        return std::is_gt(order);
    case PKG_VERSION_LT:
        return std::is_lt(order);
    case PKG_VERSION_GE:
        return std::is_gteq(order);
    case PKG_VERSION_LE:
        return std::is_lteq(order);
    default:
        return true;
    }
}

void splitVersionBuild(const std::string& version, std::string& dotted, int& build)
{
    const SplitVersion split = SplitVersionBuild(version);
    dotted = split.dotted;
    build = static_cast<int>(split.build);
}

int getOSVersionKey(const char* key)
{
    std::string value;
    QLIBCFileGetKeyValue(kVersionFile, key, value);
    return util::LeadingInt(value);
}

bool PackageBasicInfo::compare(const PackageBasicInfo& other, PKG_VERSION_COMPOP op,
                               PKG_COMPARE_FLAG flag) const
{
    if (name != other.name) {
        return false;
    }
    if (op == PKG_VERSION_RANGE) {
        return compareVersionString(version, other.version, PKG_VERSION_GE, flag) &&
               compareVersionString(version, other.extra->max_version, PKG_VERSION_LE, flag);
    }
    return compareVersionString(version, other.version, op, flag);
}

int compareOSVersion(const OSVersionTriple& version, int smallFix)
{
    if (version == OSVersionTriple{}) {
        return 0;
    }
    static const std::array running = {getOSVersionKey("major"), getOSVersionKey("minor"),
                                       getOSVersionKey("buildnumber"), getOSVersionKey("smallfixnumber")};
    const std::array given = {version.major, version.minor, version.build, smallFix};
    if (running == given) {
        return 0;
    }
    return running > given ? 1 : -1;
}

int compareOSVersion(int major, int minor, int build, int smallFix)
{
    return compareOSVersion(OSVersionTriple{major, minor, build}, smallFix);
}

int PMSComparePackageAndOSVersion(const PackageInfo& info)
{
    const OSVersionTriple& minimum = info.extra->os_min_ver;
    if (compareOSVersion(minimum, info.extra->os_min_ver_nano) < 0) {
        return PKG_OS_TOO_OLD;
    }
    if (compareOSVersion(info.extra->os_max_ver, info.extra->os_max_ver_nano) > 0) {
        return PKG_OS_TOO_NEW;
    }
    return minimum.major == 0 || minimum.major == getOSVersionKey("major") ? PKG_OS_FITS : PKG_OS_OTHER_MAJOR;
}

bool PMSCheckPackageVersionVaild(PackageInfo& info)
{
    const int match = PMSComparePackageAndOSVersion(info);
    return match != PKG_OS_TOO_OLD && match != PKG_OS_TOO_NEW;
}

std::string PMSGetOSName()
{
    static const std::string name = [] {
        std::string value;
        QLIBCFileGetKeyValue(kDefaultSystemConf, "os_name", value);
        return value.empty() ? "QVX" : value;
    }();
    return name;
}

bool checkOSAvailable(const std::string& osList)
{
    return util::Contains(osList, PMSGetOSName());
}

bool PMSCheckPackageAvailableInOS(PackageInfo& info)
{
    return info.extra->os_name.empty() || checkOSAvailable(info.extra->os_name);
}

bool isGMBuildPhase()
{
    static std::string phase;
    if (phase.empty() && QLIBCFileGetKeyValue(kVersionFile, "buildphase", phase) <= 0) {
        PKG_LOG(LOG_ERR, "fail to get key [buildphase] in [%s]", kVersionFile);
        return true;
    }
    return phase == "GM";
}

} // namespace QUORPackageTool
