#include "lifecycle/install_notification.h"

#include "core/notify.h"
#include "core/system_files.h"
#include "quorpkg/errcode.h"
#include "quorpkg/install.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/key_value.h>

namespace QUORPackageCore {

using namespace QUORPackageTool;
using QUORPackageOperation::OperationContext;

namespace {

// Answers of the version-limit list, which stand for an unsupported platform when they arrive as codes.
constexpr int kLimitSystem = -3;
constexpr int kLimitNon = -4;

// The key and the reason are keys of the desktop's string tables.
struct Message {
    std::string key;
    std::string reason;
    Placeholders placeholders;
};

Message Because(const char* reason)
{
    return {"", reason};
}

Message Keyed(const char* key, Placeholders placeholders)
{
    return {key, "", std::move(placeholders)};
}

Message DescribeVersionLimit(const Json::Value& current, const Json::Value& required)
{
    const bool known = current.isString() && required.isString();
    return Keyed("PkgMgr_OpFail_VersionLessThanlimit",
                 {{"%PKG_VER%", known ? current : "null"}, {"%REQUIRED_VER%", known ? required : "null"}});
}

Message DescribeDependencies(const Json::Value& error)
{
    const Json::Value& packages = util::IfObject(util::Member(error, "packages"));
    const std::string missing = util::Join(packages.getMemberNames(), ",");
    const std::string unstarted = util::AsString(util::Member(error, "unStartPkgList")).value_or("");
    if (packages.empty()) {
        return Keyed("PkgMgr_OpFail_DependUnstart", {{"%DEP_PKGS%", unstarted}});
    }
    if (unstarted.empty()) {
        return Keyed("PkgMgr_OpFail_DependPkgs", {{"%DEP_PKGS%", missing}});
    }
    return Keyed("PkgMgr_OpFail_DependUninstUnstart", {{"%DEP_PKGS%", missing + ", " + unstarted}});
}

Message DescribePlatform()
{
    constexpr std::size_t kMaxProductLength = 127;
    std::string product;
    if (QLIBCFileGetKeyValue(kDefaultSystemConf, "product", product, kMaxProductLength) < 0) {
        PKG_LOG(LOG_ERR, "Failed to get product value in quorinfo");
        return {};
    }
    return Keyed("PkgMgr_OpFail_NotSupportPlatform", {{"%PRODUCT_NAME%", product}});
}

Message DescribeError(int code, const Json::Value& error)
{
    const auto member = [&error](const char* key) { return util::Member(error, key); };
    switch (code) {
    case kErrBroken:
    case kErrBadPackage:
    case kErrInternalWorker:
        return Because("pkgmgr:pkgmgr_file_not_package");
    case kErrNotInstalled:
        return Because("pkgmgr:pkgmgr_pkg_not_available");
    case kErrVersionLimit:
        return DescribeVersionLimit(member("curVersion"), member("insVersion"));
    case kErrGeneral:
    case kErrVerifyFailed:
        return Because("error:error_error_system");
    case kErrDowngrade:
        return Keyed("PkgMgr_OpFail_DowngradeVersion",
                     {{"%PKG_VER%", member("curVersion")}, {"%REQUIRED_VER%", member("insVersion")}});
    case kErrDependency:
        return DescribeDependencies(error);
    case kErrAlreadyInstalled:
        return Because("pkgmgr:pkgmgr_pkg_install_already");
    case kErrDependencyCycle:
        return Because("pkgmgr:depend_cycle");
    case kErrLockBusy:
        return Because("pkgmgr:error_occupied");
    case kErrNoSpace:
        return Because(member("space") == "root" ? "pkgmgr:error_sys_no_space"
                                                 : "error:error_space_not_enough");
    case kErrPlatformUnsupported:
    case kLimitSystem:
    case kLimitNon:
        return DescribePlatform();
    case kErrPortConflict:
        return Keyed("PkgMgr_OpFail_PortConflict", {{"%PORT%", member("port")}});
    case kErrConflict:
        return Because("pkgmgr:pkgmgr_file_install_failed");
    case kErrVolumeBuilding:
        return Because("pkgmgr:pkgmgr_space_not_ready");
    case kErrUnknownPublisher:
    case kErrInvalidPrivilege:
        return Because("pkgmgr:pkgmgr_unknown_publisher");
    case kErrNoSignature:
        return Because("pkgmgr:pkgmgr_no_signature");
    case kErrSignatureBroken:
        return Because("pkgmgr:broken_package");
    case kErrNoVolume:
        return Because("error:volume_no_volumes");
    case kErrOsTooNew:
        return Keyed("PkgMgr_OpFail_RequireOlderVer", {{"%REQUIRED_VER%", member("firmware")}});
    case kErrOsTooOld:
        return Keyed("PkgMgr_OpFail_RequireNewerVer", {{"%REQUIRED_VER%", member("firmware")}});
    default:
        return Because("pkgmgr:contact_developer_or_try_again");
    }
}

} // namespace

void NotifyInstallFailure(const std::string& user, int kind, const OperationContext& failed)
{
    OperationContext context = failed;
    const bool isInstall = (kind & PackageVerifyResult::kInstall) != 0;
    Message message = DescribeError(context.GetErrorCode(), context.GetError());
    if (!GetWorkerMessages(context).empty()) {
        message.reason = "pkgmgr:fail_op_acquire_resource";
    }
    if (std::string fromScript = GetScriptMessage(context).asString(); !fromScript.empty()) {
        message.reason = std::move(fromScript);
    }
    if (message.key.empty()) {
        message.key = isInstall ? "PkgMgr_InstallPkgFail" : "PkgMgr_UpgradePkgFail";
    }

    Placeholders& placeholders = message.placeholders;
    placeholders["%PKG_NAME%"] = context.GetData(context.HasData("packageName") ? "packageName" : "qbx");
    placeholders["%FAILED_OPERATION%"] =
        isInstall ? "pkgmgr:fail_op_install_pkg" : "pkgmgr:fail_op_upgrade_pkg";
    placeholders["%FAILED_REASON%"] = message.reason;
    // Names, versions and reasons come from the package; the notice allows markup.
    for (auto& [place, text] : placeholders) {
        if (text.isString()) {
            text = util::EscapeMarkup(text.asString());
        }
    }
    NotifyDesktop(user.empty() ? kAdministrators : user, message.key, placeholders, NoticeMarkup::Allowed);
}

} // namespace QUORPackageCore
