// Reads one entry of a "pam-config" request and turns it into the lines of a service file.

#include "quorpkg/workers/pam_config.h"

#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <algorithm>
#include <utility>

namespace QUORPackageTool::Resource {
namespace {

using Rule = PAMConfig::Rule;

struct Backend {
    std::string_view authType;
    const char* module;
    bool briefControl;
};

constexpr Backend kNoise{"noise", "pam_quor_noise.so", true};
// The auth stage tries them in this order, the account stage in the reverse one.
constexpr Backend kAccountSources[] = {
    {"local", "pam_unix.so", false},
    {"domain", "pam_winbind.so", true},
    {"ldap", "pam_ldap.so", false},
};

std::vector<Backend> AccountSourcesOf(const PAMConfig::Params& params)
{
    std::vector<Backend> sources;
    std::ranges::copy_if(kAccountSources, std::back_inserter(sources), [&](const Backend& source) {
        return params.HasAuthType(std::string(source.authType));
    });
    return sources;
}

Rule BackendRule(const char* type, const Backend& backend, unsigned int jump)
{
    return {type, PAMConfig::Params::GenConfigControl(jump, backend.briefControl), backend.module, {}};
}

std::string LogArguments(const std::string& serviceName, bool log)
{
    return "[" + serviceName + "]" + (log ? "" : " log=no");
}

// The text goes between brackets on a rule's line. These characters would end the argument or the line, or
// join the next line to it.
bool IsModuleArgument(const Json::Value& value)
{
    return value.isString() && std::ranges::none_of(value.asString(), [](unsigned char c) {
               return c < ' ' || c == '\x7f' || c == ']' || c == '#' || c == '\\';
           });
}

bool LoadLogFlag(const Json::Value& autoblock, const char* key, bool& flag)
{
    if (autoblock.isMember(key) && !autoblock[key].isBool()) {
        PKG_LOG(LOG_ERR, "Autoblock info format error");
        return false;
    }
    flag = util::BoolMember(autoblock, key);
    return true;
}

} // namespace

PAMConfig::Rule::Rule(std::string type, std::string control, std::string modulePath,
                      std::string moduleArguments)
    : type(std::move(type)), control(std::move(control)), modulePath(std::move(modulePath)),
      moduleArguments(std::move(moduleArguments))
{
}

std::string PAMConfig::Rule::ToString() const
{
    return type + '\t' + control + '\t' + modulePath +
           (moduleArguments.empty() ? "" : '\t' + moduleArguments);
}

std::string PAMConfig::Params::GetFilename() const
{
    return filename_;
}

std::string PAMConfig::Params::GetId() const
{
    return id_;
}

bool PAMConfig::Params::HasAuthType(const std::string& name) const
{
    return authTypes_.count(name) != 0;
}

bool PAMConfig::Params::Load(const Json::Value& entry)
{
    return entry.isObject() && LoadFilename(entry) && LoadAuthTypes(entry) && LoadId(entry) &&
           LoadAutoblock(entry) && LoadAppPriv(entry);
}

bool PAMConfig::Params::LoadFilename(const Json::Value& entry)
{
    if (entry["filename"] == "") {
        return false;
    }
    filename_ = util::StringMember(entry, "filename");
    if (!util::IsPlainName(filename_)) {
        PKG_LOG(LOG_ERR, "Failed to load filename in pam config");
        return false;
    }
    return true;
}

bool PAMConfig::Params::LoadAuthTypes(const Json::Value& entry)
{
    const Json::Value& types = entry["auth-types"];
    if (!types.isArray()) {
        PKG_LOG(LOG_ERR, "Failed to load auth types in pam config");
        return false;
    }
    for (const Json::Value& type : types) {
        if (!type.isString()) {
            PKG_LOG(LOG_ERR, "Auth type format error");
            return false;
        }
        if (!IsAuthTypeSupport(type.asString())) {
            PKG_LOG(LOG_ERR, "Unknown auth type: %s", type.asCString());
            return false;
        }
        authTypes_.insert(type.asString());
    }
    return true;
}

bool PAMConfig::Params::LoadId(const Json::Value& entry)
{
    if (entry.isMember("id") && !entry["id"].isString()) {
        PKG_LOG(LOG_ERR, "Failed to load id in pam config");
        return false;
    }
    id_ = util::StringMember(entry, "id");
    return true;
}

bool PAMConfig::Params::LoadAutoblock(const Json::Value& entry)
{
    autoblock_ = entry.isMember("autoblock");
    if (!autoblock_) {
        return true;
    }
    const Json::Value& autoblock = entry["autoblock"];
    const Json::Value& serviceName = util::Member(autoblock, "service-name");
    if (!IsModuleArgument(serviceName)) {
        PKG_LOG(LOG_ERR, "Failed to load autoblock info in pam config");
        return false;
    }
    serviceName_ = serviceName.asString();
    return LoadLogFlag(autoblock, "log-success", logSuccess_) &&
           LoadLogFlag(autoblock, "log-failure", logFailure_);
}

bool PAMConfig::Params::LoadAppPriv(const Json::Value& entry)
{
    appPrivilege_ = entry.isMember("app-privilege");
    if (!appPrivilege_) {
        return true;
    }
    const Json::Value& appId = util::Member(entry["app-privilege"], "app-id");
    if (!IsModuleArgument(appId)) {
        PKG_LOG(LOG_ERR, "Failed to load app privilege info in pam config");
        return false;
    }
    appId_ = appId.asString();
    return true;
}

bool PAMConfig::Params::IsAuthTypeSupport(std::string name)
{
    return name == kNoise.authType || std::ranges::any_of(kAccountSources, [&](const Backend& source) {
               return source.authType == name;
           });
}

std::string PAMConfig::Params::GenConfigControl(unsigned int count, bool brief)
{
    return "[success=" + (count > 0 ? std::to_string(count) : "done") + " acct_expired=die" +
           (brief ? "" : " authtok_expired=die new_authtok_reqd=die") + " default=ignore]";
}

bool PAMConfig::Params::AppendAppPrivRule(std::vector<Rule>& rules) const
{
    rules.emplace_back("account", "requisite", "pam_quor_privilege.so", "[" + appId_ + "]");
    return true;
}

bool PAMConfig::Params::AppendRulesWithAutoblock(std::vector<Rule>& rules) const
{
    // A back-end that succeeds jumps over the remaining ones and the failure line, onto the success line.
    const auto appendStage = [&](const char* type, const std::vector<Backend>& backends) {
        auto jump = static_cast<unsigned int>(backends.size());
        for (const Backend& backend : backends) {
            rules.push_back(BackendRule(type, backend, jump--));
        }
        rules.push_back(
            {type, "[default=die]", "pam_quor_log_fail.so", LogArguments(serviceName_, logFailure_)});
        rules.push_back(
            {type, "[default=done]", "pam_quor_log_success.so", LogArguments(serviceName_, logSuccess_)});
    };

    const std::vector<Backend> sources = AccountSourcesOf(*this);
    std::vector<Backend> authenticators = sources;
    if (HasAuthType(std::string(kNoise.authType))) {
        authenticators.insert(authenticators.begin(), kNoise);
    }
    rules.push_back({"auth", "requisite", "pam_quor_autoblock.so", {}});
    appendStage("auth", authenticators);
    appendStage("account", {sources.rbegin(), sources.rend()});
    return true;
}

bool PAMConfig::Params::AppendRulesWithoutAutoblock(std::vector<Rule>& rules) const
{
    const std::vector<Backend> sources = AccountSourcesOf(*this);
    for (const Backend& source : sources) {
        rules.push_back(BackendRule("auth", source, 0));
    }
    for (auto source = sources.rbegin(); source != sources.rend(); ++source) {
        rules.push_back(BackendRule("account", *source, 0));
    }
    return true;
}

} // namespace QUORPackageTool::Resource
