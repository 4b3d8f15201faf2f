#pragma once

#include <json/value.h>

#include <map>
#include <string>

namespace QUORPackageCore {

inline constexpr char kAdministrators[] = "@administrators";
/// App Depot, as the desktop knows it.
inline constexpr char kAppDepotId[] = "QUOR.QNK.PkgManApp.Instance";

/// Texts by their place in a message, such as "%PKG_NAME%".
using Placeholders = std::map<std::string, Json::Value>;

enum class NoticeMarkup {
    Escaped,
    Allowed, ///< for a message that holds a link
};

/// Shows a message of App Depot on the desktop of a user or of kAdministrators, and waits for the tool.
bool NotifyDesktop(const std::string& recipient, const std::string& messageKey,
                   const Placeholders& placeholders, NoticeMarkup markup = NoticeMarkup::Escaped);

} // namespace QUORPackageCore
