#include "quorpkg/workers/apppriv_rule.h"

#include "quorpkg/info_mask.h"
#include "quorpkg/package_info.h"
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

bool InsertDefaultRule(const std::string& app, Json::Value& made)
{
    if (QLIBAppPrivRuleSetOne(DefaultRule(app)) < 0) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "QLIBAppPrivRuleSetOne failed.");
        return false;
    }
    if (!IsStringInJsonArray(made, app)) {
        made.append(app);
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
    for (const Json::Value& rule : rules) {
        const std::string app = util::TextMember(rule, "app_name");
        if (!util::FlagMember(rule, "default_on")) {
            continue;
        }
        if (!IsOwnApplication(info.GetPkgName(), app)) {
            return kWorkerFailed;
        }
        if (HasNoRule(app) && QLIBCFileExist(kDatabase) && !InsertDefaultRule(app, made)) {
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

// A rule that the administrator has changed since is the administrator's, and stays.
int AppPrivRule::Release(const ActionInfo&, const Json::Value&, Json::Value& own, WorkerResp&)
{
    for (const std::string& app : StringsOf(util::Member(own, kMade))) {
        if (QLIBAppPrivRuleDeleteOne(DefaultRule(app)) < 0) {
            PKG_LOG_CORE_TIGHT(LOG_ERR, "Failed to delete the default rule for (%s).", app.c_str());
            return kWorkerFailed;
        }
    }
    if (own.isObject()) {
        own.removeMember(kMade);
    }
    return kWorkerOk;
}

} // namespace QUORPackageTool::Resource
