#include "quorpkg/workers/apppriv_rule.h"

#include "util/json.h"
#include "util/log.h"
#include "workers/worker_support.h"

#include <quor/app_privilege.h>
#include <quor/file.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kDatabase[] = "/etc/quorappprivilege.db";
constexpr char kAnyAddress[] = "0.0.0.0";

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

bool InsertDefaultRule(const std::string& app)
{
    QLIBAppPrivRule rule;
    rule.type = QLIBAppPrivRule::kEveryone;
    rule.appName = app;
    rule.addresses = {kAnyAddress};
    if (QLIBAppPrivRuleSetOne(rule) < 0) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "QLIBAppPrivRuleSetOne failed.");
        return false;
    }
    return true;
}

} // namespace

int AppPrivRule::Acquire(const ActionInfo&, const Json::Value& request, Json::Value&, WorkerResp&)
{
    const Json::Value& rules = util::Member(request, "rules");
    if (!rules.isArray()) {
        return BadField();
    }
    for (const Json::Value& rule : rules) {
        const std::string app = util::TextMember(rule, "app_name");
        const bool wanted =
            util::FlagMember(rule, "default_on") && HasNoRule(app) && QLIBCFileExist(kDatabase);
        if (wanted && !InsertDefaultRule(app)) {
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

int AppPrivRule::Release(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&)
{
    return kWorkerOk;
}

} // namespace QUORPackageTool::Resource
