/*
 * Publishes a package's web API descriptors and linked folders as copies of root's under claimed
 * shared names, stores its auth settings and registers its OAuth scopes. Acquire runs these steps
 * in that order and stops at the first that fails. The API entries and the scope ids are written
 * to `own` before the copies or the registration are made, and Release works from that record, so
 * Rollback can simply be a Release. SharedNames decides for each name whether the package may take
 * it or give it up.
 */
#include "quorpkg/workers/webapi_desc.h"

#include "tool/language.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/ini.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"
#include "workers/shared_names.h"
#include "workers/webapi_call.h"
#include "workers/worker_support.h"

#include <quor/exec.h>
#include <quor/file.h>
#include <quor/key_value.h>

#include <algorithm>
#include <cerrno>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kApis[] = "apis";
// Each of these members of an API entry lists relative paths of descriptor files. Publishing and
// unlinking loop over the same array, so a list added here is handled on both sides.
constexpr const char* kDescriptorLists[] = {"auth", "lib"};
constexpr char kApiDir[] = "api-dir";
constexpr char kLinkName[] = "link-name";
constexpr char kScope[] = "scope";
constexpr char kTextsDir[] = "texts_dir";
constexpr char kScopeIds[] = "scope_ids";

constexpr mode_t kDescriptorMode = 0644;
// Counted in bytes, as std::string counts: a text of 1100 bytes keeps its first 1023.
constexpr std::size_t kMaxTextLength = 1023;

// Logs the value after `prefix` when it is no array.
bool CheckArray(const Json::Value& value, const char* prefix = "Format error: ")
{
    // Callers that read a member through ListMember pass an empty array when it is absent, so
    // absence is accepted here and only a value of another type fails.
    if (!value.isArray()) {
        PKG_LOG(LOG_ERR, "%s%s is not array", prefix, util::ToCompactJson(value).c_str());
    }
    return value.isArray();
}

// A value that gives no text fails in the same way as a path that ResolveRelPath refuses, and is
// logged as an empty path. `path` may be used only after a true result.
bool Resolve(const std::string& root, const Json::Value& relPath, std::string& path)
{
    const auto text = util::AsString(relPath);
    if (!text || !QUOR::PkgUtils::ResolveRelPath(root, *text, path)) {
        PKG_LOG(LOG_ERR, "path is not legal %s %s, %m", root.c_str(), text.value_or("").c_str());
        return false;
    }
    return true;
}

// Publishing and unlinking both skip entries of other types by this one test. If the two sides
// differed, copies would be left behind or looked for in vain.
bool IsLinkedType(const Json::Value& api)
{
    const std::string type = util::StringMember(api, "type");
    return type == "cgi" || type == "webapi";
}

// The folder to copy and the name for the copy are needed together. An entry with only one of them
// counts as having no folder, on publishing and on removal alike.
bool HasLinkedFolder(const Json::Value& api)
{
    return api.isMember(kApiDir) && api.isMember(kLinkName);
}

// The web API layer runs each API of a descriptor as its "runAs", so it reads a copy of a file of root's,
// never the package's own file. The package's user is written in where the descriptor names nobody.
bool PublishDescriptor(const ActionInfo& info, const std::string& source, const std::string& destination)
{
    const auto text = ReadTrustedFile(info, source);
    if (!text) {
        return false;
    }
    std::string content = *text;
    // Content that does not parse, or is no object, is logged and installed as the package wrote
    // it. Only the read before and the save after decide the result.
    if (auto descriptor = util::ParseJson(content); !descriptor) {
        PKG_LOG(LOG_ERR, "Failed to load lib desc, %s, %m", source.c_str());
    } else if (!descriptor->isObject()) {
        PKG_LOG(LOG_ERR, "Lib desc is not json object, %s", source.c_str());
    } else if (const std::string& runAs = info.GetPkgUserName(); !runAs.empty()) {
        // An entry that names its own user keeps it: with the package user "app", {"A": {}, "B":
        // {"runAs": "x"}} gives A the user "app" and leaves B with "x". Members that are no
        // objects stay untouched.
        for (const std::string& name : descriptor->getMemberNames()) {
            if (Json::Value& api = (*descriptor)[name];
                !name.empty() && api.isObject() && !api.isMember("runAs")) {
                api["runAs"] = runAs;
            }
        }
        content = util::ToCompactJson(*descriptor) + '\n';
    }
    // Owner 0:0 with mode 0644 lets everyone read the copy but only root write it.
    if (!util::SaveFile(destination, content, kDescriptorMode, util::FileOwner{0, 0})) {
        PKG_LOG(LOG_ERR, "Failed to install %s, %m", destination.c_str());
        return false;
    }
    return true;
}

// Stops at the first path that fails. Copies made before it stay, and Release finds them through
// the entry that PublishApis has put in `own`.
bool PublishDescFiles(const ActionInfo& info, const Json::Value& relPaths)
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
        std::optional<SharedNames::Name> held;
        // The order matters: the name is claimed before anything is written under it, so a refused
        // claim leaves the file that stands there alone. The destination is known only from the
        // claim, by way of `held`. Only the base name counts, so "a/x.lib" and "b/x.lib" lead to
        // the same name.
        if (!Resolve(info.GetRootDir(), relPath, source) ||
            !(held = SharedNames::Claim(SharedNames::kWebApi, info.GetPkgName(), name)) ||
            !PublishDescriptor(info, source, held->Path())) {
            return false;
        }
    }
    return true;
}

bool PublishApi(const ActionInfo& info, const Json::Value& api)
{
    for (const char* list : kDescriptorLists) {
        if (!PublishDescFiles(info, ListMember(api, list))) {
            return false;
        }
    }
    if (!HasLinkedFolder(api)) {
        return true;
    }
    // The web API layer runs what the folder holds as the APIs' users, so it gets a copy of root's files too,
    // made afresh at each start.
    const std::string name = util::TextMember(api, kLinkName);
    std::string folder;
    std::optional<SharedNames::Name> held;
    // Evaluated from left to right: path and name are checked before the claim, and the old copy
    // is removed only once the name is the package's. It must go first because CopyPayloadFolder
    // adds and overwrites but removes nothing, so files dropped from the payload would linger.
    return Resolve(info.GetRootDir(), api[kApiDir], folder) && util::IsPlainName(name) &&
           (held = SharedNames::Claim(SharedNames::kWebApi, info.GetPkgName(), name)) &&
           (util::RemoveTree(held->Path()) || CORE_FAIL(CoreError::kRemoveFailed)) &&
           CopyPayloadFolder(info, folder, held->Path(), {});
}

// Only what the package holds goes.
bool RemoveApiLink(const ActionInfo& info, const std::string& name)
{
    // Only kFailed stops the removal; every other answer counts as success.
    return SharedNames::Release(SharedNames::kWebApi, info.GetPkgName(), name) !=
           SharedNames::Released::kFailed;
}

bool UnlinkDescFiles(const ActionInfo& info, const Json::Value& relPaths)
{
    if (!CheckArray(relPaths, "")) {
        return false;
    }
    bool removed = true;
    // The entry was recorded before its lists were checked, so it may hold elements that
    // publishing refused. StringsOf passes over those that are no text, and the rest can still be
    // removed.
    for (const std::string& relPath : StringsOf(relPaths)) {
        // The removal stands before `&& removed`, so that one failure does not keep the remaining
        // names from being tried.
        removed = RemoveApiLink(info, util::BaseName(relPath)) && removed;
    }
    return removed;
}

bool UnlinkApi(const ActionInfo& info, const Json::Value& api)
{
    if (!IsLinkedType(api)) {
        return true;
    }
    for (const char* list : kDescriptorLists) {
        if (!UnlinkDescFiles(info, ListMember(api, list))) {
            return false;
        }
    }
    return !HasLinkedFolder(api) || RemoveApiLink(info, util::TextMember(api, kLinkName));
}

// Each language's strings by section and key.
using Sections = std::map<std::string, std::map<std::string, std::string>>;
using Texts = std::map<std::string, Sections>;

// Looks up without inserting and gives null when the section or the key is missing. The pointer
// leads into `sections` and is valid only while that map lives unchanged.
const std::string* Find(const Sections& sections, const std::string& section, const std::string& key)
{
    const auto found = sections.find(section);
    const auto text = found == sections.end() ? nullptr : &found->second;
    return text && text->contains(key) ? &text->at(key) : nullptr;
}

// Every language's strings file, each read once for all scopes. A language without one has no texts; one that
// exceeds its bounds fails them all.
std::optional<Texts> LoadTexts(const ActionInfo& info, const std::string& textsDir)
{
    Texts texts;
    for (const std::string& language : SupportedLanguages()) {
        const std::string path = util::Format("%s/%s/strings", textsDir.c_str(), language.c_str());
        // The texts are sent as the administrator's, so none is read from outside the payload.
        const auto text = util::ReadFileWithin(info.GetRootDir(), path, kPackageFileLimit);
        // errno tells the two failures apart: EFBIG falls through to the refusal below, while any
        // other failed read, such as that of a missing file, just skips the language.
        if (!text && errno != EFBIG) {
            continue;
        }
        const auto sections = text ? util::ParseIniSections(*text, kTextsSectionLimit) : std::nullopt;
        if (!sections) {
            PKG_LOG(LOG_ERR, "Refused %s, a strings file has at most %zu bytes and %zu sections (%m)",
                    path.c_str(), kPackageFileLimit, kTextsSectionLimit);
            return std::nullopt;
        }
        for (const util::IniSection& section : *sections) {
            // Should a section name come twice, the values of the later one replace those of the
            // earlier as a whole; they are not merged.
            texts[language][section.name] = section.values;
        }
    }
    return texts;
}

// Replaces a "section:key" by its text in each language that has one.
void LocalizeText(Json::Value& value, const Texts& texts)
{
    const std::string reference = value.isString() ? value.asString() : "";
    const auto colon = reference.find(':');
    // Without a colon, or with nothing on one side of it as in ":key" or "section:", the value is
    // plain text and stays as it is. Only the first colon splits, so "a:b:c" asks section "a" for
    // the key "b:c".
    if (colon == std::string::npos || colon == 0 || colon + 1 == reference.size()) {
        return;
    }
    value = Json::objectValue;
    // The reference itself serves as the default language's text until the loop finds a real one,
    // so the member is there even without any translation.
    value[kDefaultLanguage] = reference;
    for (const auto& [language, sections] : texts) {
        if (const std::string* text =
                Find(sections, reference.substr(0, colon), reference.substr(colon + 1))) {
            value[language] = text->substr(0, kMaxTextLength);
        }
    }
}

// Description and title are demanded only when the request names a texts folder; otherwise
// RegisterScopes does not come here and sends the scopes as they were written.
bool LocalizeScope(Json::Value& scope, const Texts& texts)
{
    for (const auto& [key, complaint] : {std::pair("description", "do not provide description"),
                                         std::pair("title", "do not title description")}) {
        if (!util::HasMember(scope, key)) {
            PKG_LOG(LOG_ERR, "Format error: %s %s", util::ToCompactJson(scope).c_str(), complaint);
            return false;
        }
        LocalizeText(scope[key], texts);
    }
    return true;
}

// `parameter` names the member that carries `value`: "scope" with the array of scopes for "set",
// "id" with the list of ids for "delete".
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

// The scopes are registered as the administrator's, so they come from a file of root's.
std::optional<Json::Value> LoadScopes(const ActionInfo& info, const Json::Value& relPath)
{
    if (!relPath.isString()) {
        PKG_LOG(LOG_ERR, "Format error: %s is not string", util::ToCompactJson(relPath).c_str());
        return std::nullopt;
    }
    const std::string& root = info.GetRootDir();
    std::string path;
    if (!Resolve(root, relPath, path)) {
        return std::nullopt;
    }
    const auto text = ReadTrustedFile(info, path);
    if (!text) {
        return std::nullopt;
    }
    auto scopes = util::ParseJson(*text);
    if (!scopes) {
        PKG_LOG(LOG_ERR, "file is not legal json. %s/%s", root.c_str(), relPath.asCString());
        return std::nullopt;
    }
    return CheckArray(*scopes) ? scopes : std::nullopt;
}

// What an older library registered without the gate: the ids that the package's member lists.
void AdoptScopes(const ActionInfo& info, const Json::Value& own)
{
    for (const std::string& id : StringsOf(util::Member(own, kScopeIds))) {
        // An id that cannot be encoded as a shared name is passed over, without failing the
        // others.
        if (const auto name = SharedNames::Encode(SharedNames::kOAuthScope, info.GetPkgName(), id)) {
            SharedNames::AdoptMade(SharedNames::kOAuthScope, info.GetPkgName(), id, *name);
        }
    }
}

// The web API keeps one scope for each id, whichever package registered it, so each id is the package's
// before any is set, and on record before the call, so that a rollback finds what got part of the way.
bool ClaimScopes(const ActionInfo& info, const Json::Value& scopes, Json::Value& own)
{
    AdoptScopes(info, own);
    // All ids are collected and checked before the first new one is claimed, so a scope without a
    // text id fails the request while none of its ids has been taken.
    std::vector<std::string> ids;
    for (const Json::Value& scope : scopes) {
        const Json::Value& id = util::Member(scope, "id");
        if (!id.isString()) {
            PKG_LOG(LOG_ERR, "Format error: %s has no text id", util::ToCompactJson(scope).c_str());
            return false;
        }
        ids.push_back(id.asString());
    }
    if (!SharedNames::ClaimEach(SharedNames::kOAuthScope, info.GetPkgName(), ids)) {
        return false;
    }
    // Ids are added to those on record, not put in their place: [a, b] on record and a request for
    // [b, c] give [a, b, c], so a later deletion also covers a.
    Json::Value& recorded = util::MakeArray(util::MakeObject(own)[kScopeIds]);
    for (const std::string& id : ids) {
        if (std::find(recorded.begin(), recorded.end(), Json::Value(id)) == recorded.end()) {
            recorded.append(id);
        }
    }
    return true;
}

// Only the ids that the package holds go, and they stay its own until the web API reports them deleted.
bool DeleteScopes(const ActionInfo& info, Json::Value& own)
{
    // Adoption must come before the Holds test below. Otherwise ids registered without the gate
    // would be left out of the call and then dropped from the record with the rest.
    AdoptScopes(info, own);
    Json::Value held(Json::arrayValue);
    for (const std::string& id : StringsOf(util::Member(own, kScopeIds))) {
        if (SharedNames::Holds(SharedNames::kOAuthScope, info.GetPkgName(), id)) {
            held.append(id);
        }
    }
    // One call deletes all held ids, and none is made when there are none. If it fails, the claims
    // and the record stay as they are for another try.
    if (!held.empty() && !CallScopeApi("delete", "id", held)) {
        return false;
    }
    for (const std::string& id : StringsOf(held)) {
        if (SharedNames::Release(SharedNames::kOAuthScope, info.GetPkgName(), id) ==
            SharedNames::Released::kFailed) {
            return false;
        }
    }
    // The list goes last, so a claim that could not be released leaves every id on record.
    own.removeMember(kScopeIds);
    return true;
}

// Loads and localizes everything before it claims, so an unreadable file or a scope without its
// title fails with no id claimed and no call made.
bool RegisterScopes(const ActionInfo& info, const Json::Value& request, Json::Value& own)
{
    auto scopes = LoadScopes(info, request[kScope]);
    if (!scopes) {
        return false;
    }
    if (request.isMember(kTextsDir)) {
        std::string textsDir;
        const auto texts = Resolve(info.GetRootDir(), request[kTextsDir], textsDir)
                               ? LoadTexts(info, textsDir)
                               : std::nullopt;
        if (!texts) {
            return false;
        }
        for (Json::Value& scope : *scopes) {
            if (!LocalizeScope(scope, *texts)) {
                return false;
            }
        }
    }
    return ClaimScopes(info, *scopes, own) && CallScopeApi("set", kScope, *scopes);
}

bool PublishApis(const ActionInfo& info, const Json::Value& apis, Json::Value& own)
{
    for (const Json::Value& api : apis) {
        if (!IsLinkedType(api)) {
            continue;
        }
        // Recorded first, so that a rollback finds the copies of an entry that got only part of the way.
        util::MakeArray(util::MakeObject(own)[kApis]).append(api);
        if (!PublishApi(info, api)) {
            return false;
        }
    }
    return true;
}

bool UnlinkApis(const ActionInfo& info, const Json::Value& apis)
{
    if (apis.empty()) {
        return true;
    }
    // Stops at the first entry that fails. Release then keeps the whole list, so the next attempt
    // starts again from its beginning.
    return std::all_of(apis.begin(), apis.end(),
                       [&](const Json::Value& api) { return UnlinkApi(info, api); });
}

} // namespace

int WebAPIDesc::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                        WorkerResp& resp)
{
    // An absent list arrives as an empty array, so a request that has only auth settings or scopes
    // gets through to the later steps.
    const Json::Value apis = ListMember(request, kApis);
    if (!CheckArray(apis)) {
        return kWorkerFailed;
    }
    if (!PublishApis(info, apis, own)) {
        return kWorkerFailed;
    }
    if (!StoreAuthSettings(info, request, resp)) {
        return kWorkerFailed;
    }
    return WorkerResult(!util::HasMember(request, kScope) || RegisterScopes(info, request, own));
}

int WebAPIDesc::Release(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    if (!own.isObject()) {
        return kWorkerOk;
    }
    // The APIs come from `own`, so what was published is removed even if the request has changed
    // since. The auth settings below are found through the request instead.
    const Json::Value apis = ListMember(own, kApis);
    if (!CheckArray(apis) || !UnlinkApis(info, apis)) {
        return kWorkerFailed;
    }
    DeleteAuthSettings(info, request);
    // Dropped before the scopes are deleted: if that fails, a repeated release has only the scopes
    // left to remove and no files to unlink again.
    own.removeMember(kApis);
    return WorkerResult(DeleteScopes(info, own));
}

WebAPIDesc::~WebAPIDesc() = default;

int WebAPIDesc::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                         WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
