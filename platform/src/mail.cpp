#include <quor/mail.h>

#include "support.h"

#include <json/value.h>

int QUORMailSendMessageWithoutBlock(const std::string& key,
                                    const std::map<std::string, std::string>& placeholders)
{
    Json::Value mail;
    mail["key"] = key;
    for (const auto& [name, value] : placeholders) {
        mail["placeholders"][name] = value;
    }
    return platform::UpdateState("mail", [&](Json::Value& outbox) { outbox.append(mail); }) ? 0 : -1;
}
