#include "quorpkg/workers/apppriv_rule.h"

#include "quorpkg/info_mask.h"
#include "quorpkg/package_info.h"
#include "quorpkg/tool.h"
#include "tool/package_paths.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"
#include "workers/worker_support.h"

#include <quor/app_privilege.h>
#include <quor/file.h>

#include <algorithm>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kDatabase[] = "/etc/quorappprivilege.db";
constexpr char kAnyAddress[] = "0.0.0.0";
// The applications whose default rule the package's acquisition made.
constexpr char kMade[] = "default-rules";

QLIBAppPrivRule DefaultRule(const std::string& app)
{
    QLIBAppPrivRule rule;
    rule.type = QLIBAppPrivRule::kEveryone;
    rule.appName = app;
    rule.addresses = {kAnyAddress};
    return rule;
}

std::vector<std::string> DeclaredApplications(const std::string& package)
{
    PackageInfo info;
    if (!PMSLoadPKGInfoFile(PackagePaths::Installed(package).Dir(), info, nullptr, InfoMask::kQvxApps)) {
        return {};
    }
    return util::Split(info.qvxappname, " ");
}

// One that the package's INFO names and no other installed package's INFO does: any other is the system's or
// another package's, and opening it to every address is for its owner to decide.
bool IsOwnApplication(const std::string& package, const std::string& app)
{
    const auto declares = [&app](const std::string& name) {
        return std::ranges::count(DeclaredApplications(name), app) > 0;
    };
    const auto packages = util::ListDirectory(kPackagesDir);
    if (!packages || !declares(package) || std::ranges::any_of(*packages, [&](const std::string& name) {
            return name != package && declares(name);
        })) {
        PKG_LOG(LOG_ERR, "Application (%s) is not one of the package's, pkg=[%s]", app.c_str(),
                package.c_str());
        return CORE_FAIL(CoreError::kBadField);
    }
    return true;
}

// Rules that cannot be read may be the administrator's restrictions, so they count as present.
bool HasNoRule(const std::string& app)
{
    std::vector<QLIBAppPrivRule> rules;
    if (QLIBAppPrivRuleListByApp(app, rules) < 0) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "QLIBAppPrivRuleListByApp failed.");
        return false;
    }
    return rules.empty();
}

// The rule's key is the package's once the gate holds it. One that exists unrecorded is the administrator's,
// the system's or another package's.
bool ClaimRule(const std::string& package, const std::string& app)
{
    if (SharedNames::Holds(SharedNames::kAppPrivRule, package, app)) {
        return true;
    }
    if (!HasNoRule(app)) {
        PKG_LOG(LOG_ERR, "Refused the default rule of (%s) for %s, a rule of it exists", app.c_str(),
                package.c_str());
        return CORE_FAIL(CoreError::kKeyExists);
    }
    return SharedNames::Claim(SharedNames::kAppPrivRule, package, app).has_value();
}

// What an older library made is listed in the member, and is the package's where the gate allows it.
bool AdoptEarlierRules(const std::string& package, const Json::Value& made)
{
    return std::ranges::all_of(StringsOf(made), [&package](const std::string& app) {
        const auto name = SharedNames::Encode(SharedNames::kAppPrivRule, package, app);
        return !name || SharedNames::AdoptMade(SharedNames::kAppPrivRule, package, app, *name);
    });
}

bool InsertDefaultRule(const std::string& app)
{
    if (QLIBAppPrivRuleSetOne(DefaultRule(app)) < 0) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "QLIBAppPrivRuleSetOne failed.");
        return false;
    }
    return true;
}

// A rule that the administrator has changed since is the administrator's, and stays; so does one that the
// gate does not hold for the package. Across an upgrade, the rule that the administrator set in place of the
// package's stays the package's, and listed, so that the new version lets go of it where it no longer asks
// for it.
bool ReleaseRules(const std::string& package, Json::Value& own, bool upgrade)
{
    std::vector<std::string> adopted;
    const bool released = ReleaseEach(own, kMade, [&](const std::string& app) {
        const auto name = SharedNames::Encode(SharedNames::kAppPrivRule, package, app);
        if (!name) {
            return true;
        }
        switch (SharedNames::ReleaseMade(SharedNames::kAppPrivRule, package, app, *name)) {
        case SharedNames::Released::kNothing:
            return true;
        case SharedNames::Released::kDone:
            if (QLIBAppPrivRuleDeleteOne(DefaultRule(app)) < 0) {
                PKG_LOG_CORE_TIGHT(LOG_ERR, "Failed to delete the default rule for (%s).", app.c_str());
                return false;
            }
            if (!upgrade || HasNoRule(app)) {
                return true;
            }
            adopted.push_back(app);
            return SharedNames::Adopt(SharedNames::kAppPrivRule, package, app, *name);
        case SharedNames::Released::kFailed:
            return false;
        }
        return false;
    });
    for (const std::string& app : adopted) {
        if (!IsStringInJsonArray(util::MakeArray(own[kMade]), app)) {
            own[kMade].append(app);
        }
    }
    return released;
}

// What an earlier version held across the upgrade, and this version no longer asks for, goes as at a removal.
bool ReleaseUnasked(const std::string& package, const Json::Value& rules, Json::Value& made)
{
    Json::Value asked(Json::arrayValue);
    for (const Json::Value& rule : rules) {
        if (util::FlagMember(rule, "default_on")) {
            asked.append(util::TextMember(rule, "app_name"));
        }
    }
    Json::Value kept(Json::arrayValue);
    Json::Value unasked(Json::objectValue);
    for (const std::string& app : StringsOf(made)) {
        (IsStringInJsonArray(asked, app) ? kept : util::MakeArray(unasked[kMade])).append(app);
    }
    if (!util::HasMember(unasked, kMade)) {
        return true;
    }
    const bool released = ReleaseRules(package, unasked, false);
    // What could not be let go of stays listed, for the next release.
    for (const std::string& app : StringsOf(util::Member(unasked, kMade))) {
        kept.append(app);
    }
    made = kept;
    return released;
}

} // namespace

int AppPrivRule::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    const Json::Value& rules = util::Member(request, "rules");
    if (!rules.isArray()) {
        return BadField();
    }
    Json::Value& made = util::MakeArray(own[kMade]);
    if (!AdoptEarlierRules(info.GetPkgName(), made) || !ReleaseUnasked(info.GetPkgName(), rules, made)) {
        return kWorkerFailed;
    }
    for (const Json::Value& rule : rules) {
        const std::string app = util::TextMember(rule, "app_name");
        if (!util::FlagMember(rule, "default_on")) {
            continue;
        }
        if (!IsOwnApplication(info.GetPkgName(), app)) {
            return kWorkerFailed;
        }
        if (!QLIBCFileExist(kDatabase)) {
            continue;
        }
        if (!ClaimRule(info.GetPkgName(), app)) {
            return kWorkerFailed;
        }
        // Listed once the gate holds it, so that a rollback lets go of what got only part of the way.
        if (!IsStringInJsonArray(made, app)) {
            made.append(app);
        }
        if (HasNoRule(app) && !InsertDefaultRule(app)) {
            PKG_LOG(LOG_ERR, "fail to insert default rule for (%s)", app.c_str());
            return kWorkerFailed;
        }
    }
    return kWorkerOk;
}

AppPrivRule::~AppPrivRule() = default;

int AppPrivRule::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                          WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

int AppPrivRule::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    return WorkerResult(!own.isObject() ||
                        ReleaseRules(info.GetPkgName(), own, info.GetActionType() == kTypeUpgrade));
}

} // namespace QUORPackageTool::Resource
