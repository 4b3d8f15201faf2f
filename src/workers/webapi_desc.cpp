#include "quorpkg/workers/webapi_desc.h"

#include "core/system_files.h"
#include "tool/language.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"
#include "workers/webapi_call.h"
#include "workers/worker_support.h"

#include <quor/exec.h>
#include <quor/file.h>
#include <quor/key_value.h>

#include <algorithm>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kWebApiFolder[] = "/usr/quor/quorman/webapi/";

constexpr char kApis[] = "apis";
constexpr const char* kDescriptorLists[] = {"auth", "lib"};
constexpr char kApiDir[] = "api-dir";
constexpr char kLinkName[] = "link-name";
constexpr char kScope[] = "scope";
constexpr char kTextsDir[] = "texts_dir";
constexpr char kScopeIds[] = "scope_ids";

constexpr std::size_t kMaxLanguageListLength = 255;
constexpr std::size_t kMaxTextLength = 1023;

// Logs the value after `prefix` when it is no array.
bool CheckArray(const Json::Value& value, const char* prefix = "Format error: ")
{
    if (!value.isArray()) {
        PKG_LOG(LOG_ERR, "%s%s is not array", prefix, util::ToCompactJson(value).c_str());
    }
    return value.isArray();
}

bool Resolve(const std::string& root, const Json::Value& relPath, std::string& path)
{
    const auto text = util::AsString(relPath);
    if (!text || !QUOR::PkgUtils::ResolveRelPath(root, *text, path)) {
        PKG_LOG(LOG_ERR, "path is not legal %s %s, %m", root.c_str(), text.value_or("").c_str());
        return false;
    }
    return true;
}

bool IsLinkedType(const Json::Value& api)
{
    const std::string type = util::StringMember(api, "type");
    return type == "cgi" || type == "webapi";
}

bool HasLinkedFolder(const Json::Value& api)
{
    return api.isMember(kApiDir) && api.isMember(kLinkName);
}

bool LinkFile(const std::string& source, const std::string& link)
{
    if (!CheckExists(source)) {
        return false;
    }
    // Without -n, a link to a folder that is already there would receive the new link.
    if (const int status = QLIBCExec("/bin/ln", {"-sfn", source, link}); status != 0) {
        PKG_LOG(LOG_ERR, "Failed to ln %s %s, %d", source.c_str(), link.c_str(), status);
        return false;
    }
    return true;
}

void SetDefaultUser(const std::string& descriptorPath, const std::string& runAs)
{
    auto descriptor = util::LoadJsonFile(descriptorPath);
    if (!descriptor) {
        PKG_LOG(LOG_ERR, "Failed to load lib desc, %s, %m", descriptorPath.c_str());
        return;
    }
    if (!descriptor->isObject()) {
        PKG_LOG(LOG_ERR, "Lib desc is not json object, %s", descriptorPath.c_str());
        return;
    }
    for (const std::string& name : descriptor->getMemberNames()) {
        if (Json::Value& api = (*descriptor)[name];
            !name.empty() && api.isObject() && !api.isMember("runAs")) {
            api["runAs"] = runAs;
        }
    }
    if (!RewritePayloadJson(descriptorPath, *descriptor)) {
        PKG_LOG(LOG_ERR, "Failed to save lib desc, %s, %m", descriptorPath.c_str());
    }
}

bool LinkDescFiles(const std::string& root, const Json::Value& relPaths, const std::string& runAs)
{
    if (!CheckArray(relPaths, "")) {
        return false;
    }
    for (const Json::Value& relPath : relPaths) {
        if (!relPath.isString()) {
            PKG_LOG(LOG_ERR, "%s is not string", util::ToCompactJson(relPath).c_str());
            return false;
        }
        const std::string name = util::BaseName(relPath.asString());
        std::string source;
        if (!Resolve(root, relPath, source) || !util::IsPlainName(name)) {
            return false;
        }
        if (!runAs.empty()) {
            SetDefaultUser(source, runAs);
        }
        if (!LinkFile(source, kWebApiFolder + name)) {
            return false;
        }
    }
    return true;
}

bool LinkApi(const ActionInfo& info, const Json::Value& api)
{
    for (const char* list : kDescriptorLists) {
        if (!LinkDescFiles(info.GetRootDir(), ListMember(api, list), info.GetPkgUserName())) {
            return false;
        }
    }
    if (!HasLinkedFolder(api)) {
        return true;
    }
    const std::string name = util::TextMember(api, kLinkName);
    std::string folder;
    return Resolve(info.GetRootDir(), api[kApiDir], folder) && util::IsPlainName(name) &&
           LinkFile(folder, kWebApiFolder + name);
}

void RemoveApiLink(const std::string& name)
{
    const std::string path = kWebApiFolder + name;
    if (util::IsPlainName(name) && QLIBCFileExist(path) && QLIBCExec("/bin/rm", {"-rf", path}) != 0) {
        PKG_LOG(LOG_ERR, "%s", path.c_str());
    }
}

bool UnlinkDescFiles(const Json::Value& relPaths)
{
    if (!CheckArray(relPaths, "")) {
        return false;
    }
    for (const std::string& relPath : StringsOf(relPaths)) {
        RemoveApiLink(util::BaseName(relPath));
    }
    return true;
}

bool UnlinkApi(const Json::Value& api)
{
    if (!IsLinkedType(api)) {
        return true;
    }
    for (const char* list : kDescriptorLists) {
        if (!UnlinkDescFiles(ListMember(api, list))) {
            return false;
        }
    }
    if (HasLinkedFolder(api)) {
        RemoveApiLink(util::TextMember(api, kLinkName));
    }
    return true;
}

std::vector<std::string> SupportedLanguages()
{
    std::string list;
    QLIBCFileGetKeyValue(QUORPackageCore::kDefaultSystemConf, "supplang", list, kMaxLanguageListLength);
    return util::Tokenize(list.empty() ? kDefaultLanguage : list, ",");
}

// Replaces a "section:key" by its text in each language that has one.
void LocalizeText(Json::Value& value, const std::string& textsDir)
{
    const std::string reference = value.isString() ? value.asString() : "";
    const auto colon = reference.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == reference.size()) {
        return;
    }
    value = Json::objectValue;
    value[kDefaultLanguage] = reference;
    for (const std::string& language : SupportedLanguages()) {
        std::string text;
        if (QLIBCFileGetSectionValue(util::Format("%s/%s/strings", textsDir.c_str(), language.c_str()),
                                     reference.substr(0, colon), reference.substr(colon + 1), text) == 0) {
            value[language] = text.substr(0, kMaxTextLength);
        }
    }
}

bool LocalizeScope(Json::Value& scope, const std::string& textsDir)
{
    for (const auto& [key, complaint] : {std::pair("description", "do not provide description"),
                                         std::pair("title", "do not title description")}) {
        if (!util::HasMember(scope, key)) {
            PKG_LOG(LOG_ERR, "Format error: %s %s", util::ToCompactJson(scope).c_str(), complaint);
            return false;
        }
        LocalizeText(scope[key], textsDir);
    }
    return true;
}

bool CallScopeApi(const char* method, const char* parameter, const Json::Value& value)
{
    Json::Value params;
    params["api"] = "QUOR.Core.OAuth.Scope";
    params["method"] = method;
    params["version"] = 1;
    params[parameter] = value;
    if (!CallWebAPI(params)) {
        PKG_LOG(LOG_ERR, "Format error: %s", util::ToCompactJson(value).c_str());
        return false;
    }
    return true;
}

std::optional<Json::Value> LoadScopes(const std::string& root, const Json::Value& relPath)
{
    if (!relPath.isString()) {
        PKG_LOG(LOG_ERR, "Format error: %s is not string", util::ToCompactJson(relPath).c_str());
        return std::nullopt;
    }
    std::string path;
    if (!Resolve(root, relPath, path)) {
        return std::nullopt;
    }
    auto scopes = util::LoadJsonFile(path);
    if (!scopes) {
        PKG_LOG(LOG_ERR, "file is not legal json. %s/%s", root.c_str(), relPath.asCString());
        return std::nullopt;
    }
    return CheckArray(*scopes) ? scopes : std::nullopt;
}

bool RegisterScopes(const std::string& root, const Json::Value& request, Json::Value& own)
{
    auto scopes = LoadScopes(root, request[kScope]);
    if (!scopes) {
        return false;
    }
    if (request.isMember(kTextsDir)) {
        std::string textsDir;
        if (!Resolve(root, request[kTextsDir], textsDir)) {
            return false;
        }
        for (Json::Value& scope : *scopes) {
            if (const Json::Value& id = util::Member(scope, "id"); id.isString()) {
                util::MakeArray(util::MakeObject(own)[kScopeIds]).append(id);
            }
            if (!LocalizeScope(scope, textsDir)) {
                return false;
            }
        }
    }
    return CallScopeApi("set", kScope, *scopes);
}

} // namespace

int WebAPIDesc::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    const Json::Value apis = ListMember(request, kApis);
    if (!CheckArray(apis)) {
        return kWorkerFailed;
    }
    for (const Json::Value& api : apis) {
        if (!IsLinkedType(api)) {
            continue;
        }
        // Recorded first, so that a rollback finds the links of an entry that got only part of the way.
        util::MakeArray(util::MakeObject(own)[kApis]).append(api);
        if (!LinkApi(info, api)) {
            return kWorkerFailed;
        }
    }
    StoreAuthSettings(request);
    return WorkerResult(!util::HasMember(request, kScope) || RegisterScopes(info.GetRootDir(), request, own));
}

int WebAPIDesc::Release(const ActionInfo&, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    if (!own.isObject()) {
        return kWorkerOk;
    }
    const Json::Value apis = ListMember(own, kApis);
    if (!CheckArray(apis) || !std::all_of(apis.begin(), apis.end(), UnlinkApi)) {
        return kWorkerFailed;
    }
    DeleteAuthSettings(request);
    own.removeMember(kApis);

    if (const Json::Value& ids = util::Member(own, kScopeIds);
        !ids.empty() && !CallScopeApi("delete", "id", ids)) {
        return kWorkerFailed;
    }
    own.removeMember(kScopeIds);
    return kWorkerOk;
}

WebAPIDesc::~WebAPIDesc() = default;

int WebAPIDesc::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                         WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
