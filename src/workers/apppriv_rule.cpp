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

} // namespace

int AppPrivRule::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    const Json::Value& rules = util::Member(request, "rules");
    if (!rules.isArray()) {
        return BadField();
    }
    Json::Value& made = util::MakeArray(own[kMade]);
    if (!AdoptEarlierRules(info.GetPkgName(), made)) {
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

// A rule that the administrator has changed since is the administrator's, and stays; so does one that the
// gate does not hold for the package.
int AppPrivRule::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    if (!own.isObject()) {
        return kWorkerOk;
    }
    const std::string& package = info.GetPkgName();
    const bool upgrade = info.GetActionType() == kTypeUpgrade;
    const bool released = ReleaseEach(own, kMade, [&package, upgrade](const std::string& app) {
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
            // The rule that the administrator set in its place stays the package's across an upgrade, which
            // would refuse it otherwise.
            return !upgrade || HasNoRule(app) ||
                   SharedNames::Adopt(SharedNames::kAppPrivRule, package, app, *name);
        case SharedNames::Released::kFailed:
            return false;
        }
        return false;
    });
    return WorkerResult(released);
}

} // namespace QUORPackageTool::Resource
