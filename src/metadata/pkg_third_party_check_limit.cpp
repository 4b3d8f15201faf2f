#include "metadata/pkg_third_party_check_limit.h"

#include "quorpkg/dependency.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/key_value.h>

#include <utility>

namespace QUORPackageTool {
namespace {

constexpr char kLimitFile[] = "/etc.defaults/quorpackageslimit.conf";

// The operating system's own reader of this file gives no more of a value.
constexpr std::size_t kMaxEntryLength = 511;

constexpr std::pair<std::string_view, PKG_LIMIT_RESULT> kOutrightRefusals[] = {
    {"system", PKG_LIMIT_SYSTEM},
    {"non", PKG_LIMIT_NON},
    {"unknown", PKG_LIMIT_UNKNOWN},
};

thread_local VersionLimitPass* currentPass = nullptr;

} // namespace

VersionLimits::VersionLimits() : readable_(QLIBCFileGetKeys(kLimitFile, entries_) >= 0)
{
    if (!readable_) {
        PKG_LOG(LOG_ERR, "QLIBCFileGetKeyValue() failed, quorerr=0x%04X", QLIBCErrGet());
    }
}

int VersionLimits::Check(const std::string& name, const std::string& version, std::string& detail) const
{
    if (!readable_) {
        return PKG_LIMIT_ERROR;
    }
    const auto entry = entries_.find(name);
    if (entry == entries_.end()) {
        return PKG_LIMIT_NONE;
    }
    const std::string value = entry->second.substr(0, kMaxEntryLength);
    for (const auto& [word, result] : kOutrightRefusals) {
        if (value == word) {
            return result;
        }
    }

    // Each piece is a range of refused builds, or the first build that is admitted.
    const PackageBasicInfo package(name, version);
    for (const std::string& piece : util::Split(value, ":")) {
        std::string expr = name;
        if (!piece.starts_with('[')) {
            detail = piece;
            expr += '<';
        }
        PackageBasicInfo refused;
        PMSExplodeDepPKGString(expr.append(piece).c_str(), refused);
        if (package.compare(refused, refused.op, PKG_COMPARE_BUILD)) {
            return PKG_LIMIT_VERSION;
        }
    }
    return PKG_LIMIT_NONE;
}

bool VersionLimits::Admits(const std::string& name, const std::string& version) const
{
    return Check(name, version) == PKG_LIMIT_NONE;
}

VersionLimitPass::VersionLimitPass() : outer_(std::exchange(currentPass, this)) {}

VersionLimitPass::~VersionLimitPass()
{
    currentPass = outer_;
}

int PMSThirdPartyCheckLimit(const char* name, const char* version, std::string& detail)
{
    if (!name || !version) {
        PKG_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n",
                name ? "NULL != szVersion" : "__null != szPackageName", 0);
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return PKG_LIMIT_ERROR;
    }
    return currentPass != nullptr ? currentPass->Limits().Check(name, version, detail)
                                  : VersionLimits().Check(name, version, detail);
}

int PMSThirdPartyCheckLimit(const char* name, const char* version)
{
    std::string detail;
    return PMSThirdPartyCheckLimit(name, version, detail);
}

} // namespace QUORPackageTool
