/*
 * Turns the updates found by a check into one mail and one desktop notice for the administrators,
 * and sends separate notices for packages to upgrade by hand or already repaired. An
 * UpdateAnnouncement reads the remembered versions when constructed, takes one entry per update,
 * and must be sent last. A single update whose version differs from the remembered one makes the
 * whole list news; otherwise sending does nothing. Sending replaces the memory with the versions
 * of this check, so the next check compares against them.
 */
#include "server/upgrade_notices.h"

#include "core/notify.h"
#include "core/roots_entries.h"
#include "quorpkg/files.h"
#include "quorpkg/package_manager.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/mail.h>

#include <algorithm>

namespace QUORPackageTool {

using namespace QUORPackageCore;

namespace {

/// The version last announced of each package. The angle brackets are part of the file's name.
constexpr const char* kVersionMemory = QUORPackageCore::kUpdatableVersionsFile;

/// Shows a notice with a link to the installed packages; the texts given are shown as text.
bool NotifyWithLink(const char* messageKey, Placeholders placeholders)
{
    // Escaping comes before the link placeholders are added; the other way round, the anchor tags
    // would be escaped too and shown as text. Values that are not strings pass through unchanged.
    for (auto& [place, text] : placeholders) {
        if (text.isString()) {
            text = util::EscapeMarkup(text.asString());
        }
    }
    placeholders["%PRE_APP_LINK%"] = "<a data-quor-app='QUOR.QNK.PkgManApp.Instance' "
                                     "data-quor-fn='QUOR.QNK.PkgManApp.Installed.Panel'>";
    placeholders["%POST_APP_LINK%"] = "</a>";
    return NotifyDesktop(kAdministrators, messageKey, placeholders, NoticeMarkup::Allowed);
}

Json::Value LoadVersionMemory()
{
    // A missing file is normal, for instance before the first announcement, and gives a null value
    // without a log line. A file that cannot be loaded is logged and then treated the same, so its
    // packages count as not yet announced.
    auto memory = IsFileExists(kVersionMemory) ? util::LoadJsonFile(kVersionMemory) : Json::Value();
    if (!memory) {
        PKG_LOG(LOG_ERR, "Fail to read %s", kVersionMemory);
    }
    return std::move(memory).value_or(Json::Value());
}

} // namespace

std::string DisplayNameOf(const Json::Value& entry)
{
    return util::OptionalTextMember(entry, "dname").value_or(util::StringMember(entry, "package"));
}

void NotifyAutoUpdateNonSupport(const std::string& displayName)
{
    NotifyWithLink("PkgMgr_AutoUpdateNonSupport", {{"%PKG_NAME%", displayName}});
}

void NotifyRepaired(std::vector<std::string> displayNames)
{
    // The list is taken by value, so sorting leaves the caller's order alone.
    std::ranges::sort(displayNames);
    const char* key = displayNames.size() < 2 ? "PkgMgr_RepairIncompatibleAfterOSUpgrade"
                                              : "PkgMgr_RepairIncompatibleAfterOSUpgradePlural";
    if (!NotifyDesktop(kAdministrators, key,
                       {{"%REPAIRED_PKGS%", util::EscapeMarkup(util::Join(displayNames, ", "))}},
                       NoticeMarkup::Allowed)) {
        PKG_LOG(LOG_ERR, "Failed to notify upgraded pkgs");
    }
}

UpdateAnnouncement::UpdateAnnouncement(std::vector<PackageInfo>* infos)
    : infos_(infos), announcedVersions_(LoadVersionMemory())
{
}

void UpdateAnnouncement::AddUpgradeNotifyPackage(const Json::Value& entry)
{
    const std::string id = util::StringMember(entry, "package");
    const Json::Value version = util::TextMember(entry, "version");
    // Once true, this stays true. With 1.0 remembered for a package, an entry of 1.0 changes
    // nothing, while 1.1 makes the announcement go out with all entries, old ones included.
    hasNews_ = hasNews_ || util::Member(announcedVersions_, id) != version;
    versions_[id] = version;

    // Each name goes into the full list and into exactly one of the two others, which the mail
    // shows separately.
    const bool required = PackageManager().getPkgStatus(id) == kStatusLimitVersion;
    all_.push_back(DisplayNameOf(entry));
    (required ? requireUpdate_ : hasUpdate_).push_back(all_.back());
    // The vector belongs to the caller and must live until the last entry is added.
    if (infos_ != nullptr) {
        PMSMapJsonToPackageInfo(entry, infos_->emplace_back());
    }
}

void UpdateAnnouncement::Send(bool byMail, bool onDesktop) const
{
    if (!hasNews_) {
        return;
    }
    // Saved even if neither channel is wanted, and before either is used. A failed save only gets
    // logged: the notices still go out, and the same versions count as news next time.
    if (!util::SaveJsonFile(kVersionMemory, versions_)) {
        PKG_LOG(LOG_ERR, "Fail to write %s", kVersionMemory);
    }
    if (byMail) {
        SendMail();
    }
    if (onDesktop) {
        ShowOnDesktop();
    }
}

void UpdateAnnouncement::SendMail() const
{
    // The text depends on which lists are filled: only optional updates, only required ones, or
    // both. Both cannot be empty here, since news needs at least one entry.
    const char* key = requireUpdate_.empty() ? "PKGHasUpgrade"
                      : hasUpdate_.empty()   ? "PKGReqUpgrade"
                                             : "PKGUpgrade";
    // The names are the store's, and the mail is markup.
    QUORMailSendMessageWithoutBlock(
        key, {{"%PKG_HAS_UPDATE%", util::EscapeMarkup(util::Join(hasUpdate_, ", "))},
              {"%PKG_REQUIRE_UPDATE%", util::EscapeMarkup(util::Join(requireUpdate_, ", "))}});
}

void UpdateAnnouncement::ShowOnDesktop() const
{
    // One update is shown by name; three are shown only as the number 3.
    const bool shown = all_.size() == 1 ? NotifyWithLink("PkgMgr_UpgradePkg", {{"%PKG_NAME%", all_.front()}})
                                        : NotifyWithLink("PkgMgr_UpgradePkgPlural",
                                                         {{"%PKG_NUM%", std::to_string(all_.size())}});
    if (!shown) {
        PKG_LOG(LOG_ERR, "Failed to notify not updated pkgs");
    }
}

} // namespace QUORPackageTool
