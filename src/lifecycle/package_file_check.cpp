/*
 * Verifies a package archive without installing it and turns a failed verification into a message
 * for the user interface. CheckPackageFileInfo runs the verification through
 * CheckPackageFileInfoImpl, then hands the error code, the error's JSON and the archive's own
 * information to DescribeFailure. That picks a message key and fills in placeholders, with helpers
 * for dependencies, platform and system versions. The result is a JSON array: the key first, then
 * an object of placeholders if there are any.
 */
#include "quorpkg/archive_checks.h"

#include "core/system_files.h"
#include "quorpkg/context.h"
#include "quorpkg/install.h"
#include "quorpkg/modules.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/key_value.h>

namespace QUORPackageTool {
namespace {

using util::Member;

// Passed as the size limit when the product name is read from the system configuration.
constexpr std::size_t kMaxProductLength = 127;
constexpr std::size_t kMaxVersionLength = 31;

// For codes whose text needs no placeholders. Several codes may share one key, and any code not
// listed gets the general system error, so the result is never null.
const char* PlainMessageKey(PKG_ERRCODE code)
{
    switch (code) {
    case kErrBroken:
        return "pkgmgr:pkgmgr_file_not_package";
    case kErrBadPackage:
    case kErrSignatureBroken:
        return "pkgmgr:broken_package";
    case kErrUpgradeFailed:
        return "pkgmgr:pkgmgr_pkg_cannot_upgrade";
    case kErrNoSpace:
        return "pkgmgr:error_sys_no_space";
    case kErrConflict:
        return "pkgmgr:pkgmgr_file_install_failed";
    case kErrVolumeBuilding:
    case kErrNoVolume:
        return "pkgmgr:pkgmgr_space_not_ready";
    case kErrNotMakerPublished:
        return "pkgmgr:pkgmgr_not_quor_publish";
    case kErrUnknownPublisher:
        return "pkgmgr:pkgmgr_unknown_publisher";
    case kErrNoSignature:
        return "pkgmgr:pkgmgr_no_signature";
    case kErrCertificateExpired:
        return "pkgmgr:pkgmgr_cert_expired";
    default:
        return "error:error_error_system";
    }
}

std::string OsVersionText(const OSVersionTriple& version, int update)
{
    // The build is padded to at least four digits: 7, 2 and 42 give "7.2-0042", and update 3 makes
    // it "7.2-0042 (update 3)". An update of 0 or kAnyOsUpdate adds nothing.
    std::string text = util::Format("%d.%d-%04d", version.major, version.minor, version.build);
    if (update != 0 && update != kAnyOsUpdate) {
        text += util::Format(" (update %d)", update);
    }
    return text.substr(0, kMaxVersionLength);
}

const char* DescribeDependencies(const Json::Value& error, Json::Value& values)
{
    // The missing packages are the member names of an object, while the stopped ones arrive as
    // ready text. With A and B missing and C stopped, the placeholder reads "A,B, C".
    const std::string missing = util::Join(util::IfObject(Member(error, "packages")).getMemberNames(), ",");
    const std::string stopped = util::StringMember(error, "unStartPkgList");
    if (!missing.empty() && !stopped.empty()) {
        values["%DEP_PKGS%"] = missing + ", " + stopped;
        return "PkgMgr_OpFail_DependUninstUnstart";
    }
    // At most one of the two is non-empty here, so joining them needs no separator. If both are
    // empty, the key for stopped packages is used with an empty list.
    values["%DEP_PKGS%"] = missing + stopped;
    return missing.empty() ? "PkgMgr_OpFail_DependUnstart" : "PkgMgr_OpFail_DependPkgs";
}

const char* DescribePlatform(Json::Value& values)
{
    std::string product;
    if (QLIBCFileGetKeyValue(QUORPackageCore::kDefaultSystemConf, "product", product, kMaxProductLength) <
        0) {
        PKG_LOG(LOG_ERR, "Failed to get product value in quorinfo");
        // A null key with no placeholders set leaves the caller's message an empty array, though
        // the check still fails.
        return nullptr;
    }
    values["%PRODUCT_NAME%"] = product;
    return "PkgMgr_OpFail_NotSupportPlatform";
}

// Gives the message key, or null when there is none, and the placeholders beside the package's name.
const char* DescribeFailure(PKG_ERRCODE code, const Json::Value& error, const PackageInfo& info,
                            Json::Value& values)
{
    switch (code) {
    case kErrVersionLimit:
    case kErrDowngrade:
        // Both codes carry the same two versions and differ in the key alone.
        values["%PKG_VER%"] = Member(error, "curVersion");
        values["%REQUIRED_VER%"] = Member(error, "insVersion");
        return code == kErrDowngrade ? "PkgMgr_OpFail_DowngradeVersion"
                                     : "PkgMgr_OpFail_VersionLessThanlimit";
    case kErrDependency:
        return DescribeDependencies(error, values);
    case kErrPlatformUnsupported:
        return DescribePlatform(values);
    case kErrPortConflict:
        // The port comes from the archive's information, not from the error.
        values["%PORT%"] = std::to_string(info.adminport);
        return "PkgMgr_OpFail_PortConflict";
    case kErrOsTooNew:
        values["%REQUIRED_VER%"] = OsVersionText(info.extra->os_max_ver, info.extra->os_max_ver_nano);
        return "PkgMgr_OpFail_RequireOlderVer";
    case kErrOsTooOld:
        values["%REQUIRED_VER%"] = OsVersionText(info.extra->os_min_ver, info.extra->os_min_ver_nano);
        return "PkgMgr_OpFail_RequireNewerVer";
    default:
        return PlainMessageKey(code);
    }
}

} // namespace

// Sets displayName on either outcome, but code and error only on failure, so the caller must
// initialise them.
bool CheckPackageFileInfoImpl(const char* language, const char* archivePath, std::string& displayName,
                              PKG_ERRCODE& code, Json::Value& error, PackageInfo& info)
{
    using namespace QUORPackageCore;
    const std::string archive = util::OrEmpty(archivePath);
    QUORPackageOperation::OperationContext context;
    PackageExtractResult extracted;
    PackageVerifyResult verdict;
    const bool passed = Modules::getPackageInstallService().Verify("", util::OrEmpty(language), archive, {},
                                                                   extracted, verdict, context);
    if (!passed) {
        code = static_cast<PKG_ERRCODE>(context.GetErrorCode());
        PKG_LOG(LOG_ERR, "Failed to verify package, qbx=[%s] result=[%s]", archive.c_str(),
                util::ToCompactJson(context.GetData()).c_str());
        error = context.GetError();
    }
    // Must be copied before archiveInfo is moved from below.
    displayName = extracted.archiveInfo.displayname;
    // A caller that passes an info with a package name already set keeps it; an empty one receives
    // the archive's.
    if (info.package.empty()) {
        info = std::move(extracted.archiveInfo);
    }
    return passed;
}

bool CheckPackageFileInfo(const char* language, const char* archivePath, std::string& displayName,
                          Json::Value& message)
{
    // Clears what the caller had there, so success leaves an empty array.
    message = Json::arrayValue;
    PKG_ERRCODE code = kErrNone;
    Json::Value error;
    PackageInfo info;
    if (CheckPackageFileInfoImpl(language, archivePath, displayName, code, error, info)) {
        return true;
    }
    Json::Value values;
    if (const char* key = DescribeFailure(code, error, info, values)) {
        message.append(key);
    }
    // Plain keys leave values empty and stand alone in the array. A port conflict on 5000 gives
    // the key, then an object with %PORT% "5000" and the display name as %PKG_NAME%.
    if (!values.empty()) {
        values["%PKG_NAME%"] = displayName;
        message.append(values);
    }
    return false;
}

} // namespace QUORPackageTool
