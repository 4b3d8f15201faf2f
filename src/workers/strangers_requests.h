#pragma once

#include "runcontrol/unit_file.h"

#include <json/value.h>

#include <optional>
#include <string>

namespace QUORPackageTool::Resource {

/// What a worker would answer at postinst to a request that it refuses, told at the verification instead,
/// before anything changes: the key and message of its worker message, and the cause for the user.
struct RefusedRequest {
    std::string key;
    std::string message;
    std::string cause;
    /// What to do, where the rule is one for a stranger's package alone, which the maker's signature lifts;
    /// null for a rule of every package's, whose cause says what to do.
    const char* strangersRemedy = nullptr;
};

/// Why "data-share" would refuse a share of `request` as it stands now: one that the protocol or another
/// package holds, or, for a stranger's package, a new one that it may not name.
std::optional<RefusedRequest> RefusedShare(const std::string& pkg, const Json::Value& request,
                                           bool strangers);

/// Why "systemd-unit" would refuse the units of a stranger's package that lie in `dir` (its conf/systemd):
/// the first unit and its rule. Logs it as the worker does.
std::optional<RefusedRequest> RefusedStrangersUnits(const std::string& pkg, const std::string& dir,
                                                    const Service::UnitAccount& account);

} // namespace QUORPackageTool::Resource
