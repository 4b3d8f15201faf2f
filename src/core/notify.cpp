/*
 * Shows a desktop message by running the platform's notify tool with the recipient, the message
 * key and the placeholder texts as one JSON object.
 */
#include "core/notify.h"

#include "util/json.h"
#include "util/run.h"

namespace QUORPackageCore {

bool NotifyDesktop(const std::string& recipient, const std::string& messageKey,
                   const Placeholders& placeholders, NoticeMarkup markup)
{
    Json::Value texts(Json::objectValue);
    for (const auto& [place, text] : placeholders) {
        texts[place] = text;
    }

    std::vector<std::string> arguments{"-c", kAppDepotId};
    if (markup == NoticeMarkup::Allowed) {
        // The options must stand before the three positional arguments that follow.
        arguments.insert(arguments.end(), {"-e", "false"});
    }
    arguments.insert(arguments.end(), {recipient, messageKey, util::ToCompactJson(texts)});
    return util::RunTool("/usr/quor/bin/quorqvxnotify", std::move(arguments)) == 0;
}

} // namespace QUORPackageCore
