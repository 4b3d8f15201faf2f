#pragma once

#include <map>
#include <string>

/// Queues the mail of that template for the administrators; negative on failure. Here it is appended to the
/// array in /var/lib/qvx/mail.json as {"key", "placeholders"}.
int QUORMailSendMessageWithoutBlock(const std::string& key,
                                    const std::map<std::string, std::string>& placeholders);
