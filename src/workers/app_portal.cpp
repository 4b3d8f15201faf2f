/*
 * Installs a package's app portal files for the web server, and carries its portal settings across
 * upgrades. Acquire and Release choose by interval: from startup to halt they handle the
 * definition and the template, from postinst to preuninst the settings file in the package's
 * folder. The files go through SharedNames, which decides whose a path is, and their paths are
 * collected in the JSON value that the caller keeps, from which the release works. A template is
 * checked once it is in place and before the web server builds its configuration from it; a
 * refusal at either step takes the files out again.
 */
#include "quorpkg/workers/app_portal.h"

#include "runcontrol/unit_file.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/nginx_directives.h"
#include "workers/shared_names.h"
#include "workers/worker_support.h"

#include <quor/file.h>
#include <quor/web_config.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <unistd.h>

namespace QUORPackageTool::Resource {
namespace {

// The closing slash is needed: TemplateIsAllowed appends the package's name to it directly.
constexpr char kPortalDir[] = "/usr/quor/etc/www/app.d/";
constexpr Json::LargestInt kMaxPort = 65535;
constexpr std::size_t kMaxSettingLength = 255;

// Ties the request's key for a file to the extension it must have and to the kind under which
// SharedNames records it, so that PlaceFile and RemovePlaced treat both files alike.
struct PortalFile {
    const char* requestKey;
    const char* extension;
    SharedNames::Kind kind;
};

constexpr PortalFile kDefinition{"json-relpath", "json", SharedNames::kPortalDefinition};
constexpr PortalFile kTemplate{"mustache-relpath", "mustache", SharedNames::kPortalTemplate};

// Kept apart from UserDataPath because AdoptIdentity hands over both the folder and the file when
// it opens the settings.
std::string UserDataFolder(const ActionInfo& info)
{
    return "/usr/quor/etc/packages/" + info.GetPkgName();
}

std::string UserDataPath(const ActionInfo& info)
{
    return UserDataFolder(info) + "/AppPortal.json";
}

std::optional<std::string> FileNameOf(const std::string& relPath)
{
    // Refuses a path that names no file, such as "a/", and one whose only slash is its first
    // character, such as "/a". "/a/b" passes here and is left to Resolve.
    if (relPath.empty() || relPath.back() == '/' || relPath.rfind('/') == 0) {
        PKG_LOG(LOG_ERR, "Error file path [%s].", relPath.c_str());
        return std::nullopt;
    }
    return util::BaseName(relPath);
}

bool CheckExtension(const std::string& fileName, const char* extension)
{
    // The last dot counts and the case matters: for "json", "a.b.json" passes, while "a.JSON",
    // "json" and ".json" do not.
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0 || fileName.substr(dot + 1) != extension) {
        PKG_LOG(LOG_ERR, "[%s] is not a valid filename extension of %s-file.", fileName.c_str(), extension);
        return false;
    }
    return true;
}

bool Resolve(const ActionInfo& info, const std::string& relPath, std::string& path)
{
    if (!QUOR::PkgUtils::ResolveRelPath(info.GetRootDir(), relPath, path)) {
        PKG_LOG(LOG_ERR, "Illegal path [%s].", relPath.c_str());
        return false;
    }
    return true;
}

// An unusable path is only passed over: whether the portal works without the file is for the web server to
// say.
bool PlaceFile(const PortalFile& file, const ActionInfo& info, const Json::Value& request,
               Json::Value& placed)
{
    // A key without a string fails the acquisition, unlike a path that is merely unusable.
    if (!util::Member(request, file.requestKey).isString()) {
        PKG_LOG(LOG_ERR, "Illegal format, relpath key [%s] not found.", file.requestKey);
        return CORE_FAIL(CoreError::kBadField);
    }
    const std::string relPath = request[file.requestKey].asString();
    const auto fileName = FileNameOf(relPath);
    std::string source;
    // The name is needed only for its extension: the file's name at the destination comes from the
    // claim below, not from the request.
    if (!fileName || !CheckExtension(*fileName, file.extension) || !Resolve(info, relPath, source)) {
        return true;
    }
    // The web server makes root's nginx configuration of these files. One that stands there unrecorded is
    // the system's or another package's.
    if (!QLIBCFileCheckDir(kPortalDir)) {
        PKG_LOG(LOG_ERR, "Failed to copy file");
        return false;
    }
    // Claimed before anything is written, so that a file which is not the package's is never
    // overwritten.
    const auto destination = SharedNames::Claim(file.kind, info.GetPkgName(), "");
    if (!destination) {
        return false;
    }
    // Listed once the gate holds it, so that a rollback lets go of what got only part of the way.
    if (!util::ArrayContains(util::MakeArray(placed), destination->Path())) {
        placed.append(destination->Path());
    }
    if (!PublishTrustedFile(info, source, destination->Path())) {
        PKG_LOG(LOG_ERR, "Failed to copy file");
        return false;
    }
    return true;
}

// Only what the gate holds as the package's goes; an older library listed what it placed.
bool RemovePlaced(const ActionInfo& info, const std::string& path)
{
    // The listed path is compared with the one that each kind gives for this package. One that
    // matches neither is left alone and counts as done, so an odd entry in the list cannot remove
    // a foreign file.
    for (const PortalFile* file : {&kDefinition, &kTemplate}) {
        if (SharedNames::Encode(file->kind, info.GetPkgName(), "") == path) {
            return SharedNames::ReleaseMade(file->kind, info.GetPkgName(), "", path) !=
                   SharedNames::Released::kFailed;
        }
    }
    return true;
}

// The web server makes a site of the template, which root's web server then reads: it is a fragment as a
// static one is, whose placeholders stand for plain words of the settings.
bool TemplateIsAllowed(const ActionInfo& info, WorkerResp& resp)
{
    // Reads the placed copy, not the package's source, so that the text checked is the text the
    // web server gets.
    const std::string path = kPortalDir + info.GetPkgName() + "." + kTemplate.extension;
    // PlaceFile may have passed the template over, and then there is nothing to check.
    if (!util::IsPresent(path)) {
        return true;
    }
    const auto text = util::ReadRegularFile(path, kPackageFileLimit);
    if (!text) {
        PKG_LOG(LOG_ERR, "Failed to read %s (%m)", path.c_str());
        return false;
    }
    if (const auto refused = Nginx::CheckFragment(*text, Service::PackageTrees(info.GetPkgName()), true)) {
        PKG_LOG(LOG_ERR, "Refused %s, line %zu: %s", path.c_str(), refused->line, refused->cause.c_str());
        resp.SetI18NErrMsg("pkgmgr:setting_is_refused", "%s", path.c_str());
        return false;
    }
    return true;
}

bool ClearNginxConfig(const ActionInfo& info)
{
    if (!quorw3::AppPortal::ClearNginxConfig(info.GetPkgName()).Succeeded()) {
        PKG_LOG(LOG_ERR, "Failed to clear app portal config");
        return false;
    }
    return true;
}

} // namespace

int AppPortal::AcquireAppPortalConfig(const ActionInfo& info, const Json::Value& request, Json::Value& placed,
                                      WorkerResp& resp)
{
    // The first failure stops here and leaves what was placed in `placed`, for the caller's
    // rollback.
    if (!PlaceFile(kDefinition, info, request, placed) || !PlaceFile(kTemplate, info, request, placed)) {
        return kWorkerFailed;
    }
    // Must come before UpdateNginxConfig, which would otherwise bring an unchecked template into
    // root's configuration.
    if (!TemplateIsAllowed(info, resp)) {
        ReleaseAppPortalConfig(info, request, placed, resp);
        return kWorkerFailed;
    }
    quorw3::Engine engine;
    quorw3::AppPortal portal(engine);
    if (!portal.GetApp(info.GetPkgName())) {
        PKG_LOG(LOG_ERR, "Failed to get app portal config");
        return kWorkerFailed;
    }
    if (!portal.SyncCrtResource().Succeeded()) {
        PKG_LOG(LOG_ERR, "Failed to sync app portal certificate");
        return kWorkerFailed;
    }
    if (const quorw3::JsonResult updated = portal.UpdateNginxConfig(); !updated.Succeeded()) {
        PKG_LOG(LOG_ERR, "Failed to update app portal config, %s", quorw3::CodeMsg(updated.code));
        resp.SetI18NErrMsg("pkgmgr:portal_refused", "%s", quorw3::CodeMsg(updated.code));
        // A site that the web server refuses would hold back every later reload.
        ReleaseAppPortalConfig(info, request, placed, resp);
        return kWorkerFailed;
    }
    return kWorkerOk;
}

int AppPortal::ReleaseAppPortalConfig(const ActionInfo& info, const Json::Value&, Json::Value& placed,
                                      WorkerResp&)
{
    // A file that cannot be removed is only logged, so that the others and the nginx configuration
    // are still dealt with.
    for (const std::string& path : StringsOf(placed)) {
        if (!RemovePlaced(info, path)) {
            PKG_LOG(LOG_ERR, "Failed to unlink [%s] (%m)", path.c_str());
        }
    }
    ClearNginxConfig(info);
    // Emptied so that a release after the one that AcquireAppPortalConfig makes itself finds
    // nothing left to do.
    placed = Json::Value(Json::arrayValue);
    return kWorkerOk;
}

namespace {

// What the web server may put into root's nginx configuration: a port is a number in range, anything else a
// plain word, so that no value can end a directive or a block.
bool IsPlainSetting(const std::string& key, const Json::Value& value)
{
    // Only a number will do: 1 and 65535 pass, while 0, 65536 and the text "80" do not.
    if (key == "port") {
        return value.isIntegral() && value.asLargestInt() >= 1 && value.asLargestInt() <= kMaxPort;
    }
    if (value.isBool() || value.isIntegral()) {
        return true;
    }
    // Null, arrays and objects become an empty text here and are refused with it.
    const std::string text = value.isString() ? value.asString() : std::string();
    // "my-app_1.0" passes; "a b" and "a;" do not, since a blank or a semicolon would have a
    // meaning to nginx. The characters are taken as unsigned because isalnum is undefined for
    // negative values.
    return !text.empty() && text.size() <= kMaxSettingLength &&
           std::ranges::all_of(text, [](unsigned char c) {
               return std::isalnum(c) != 0 || c == '.' || c == '_' || c == '-';
           });
}

// Settings from an earlier version follow the portal when it changes its identity.
void AdoptIdentity(const ActionInfo& info, const Json::Value& id, const Json::Value& application)
{
    // The settings lie in the package's own folder: only a file that root wrote there is root's to keep, and
    // only what can stand in a configuration.
    const std::string path = UserDataPath(info);
    const util::UniqueFd file = util::OpenRootOnlyFile(UserDataFolder(info), path);
    const auto text = file ? util::ReadAll(file.Get(), kPackageFileLimit) : std::nullopt;
    auto loaded = text ? util::ParseJson(*text) : std::nullopt;
    // Not the end: the settings then start empty, and the file is written anew with the identity
    // alone.
    if (!loaded) {
        PKG_LOG(LOG_ERR, "Failed to load '%s' (%m)", path.c_str());
    }
    Json::Value userData(Json::objectValue);
    if (loaded && loaded->isObject()) {
        for (const std::string& key : loaded->getMemberNames()) {
            // A setting that does not pass is dropped by itself, and the others are kept.
            if (IsPlainSetting(key, (*loaded)[key])) {
                userData[key] = (*loaded)[key];
            }
        }
    }
    // When both values are the same already, the file is not written.
    if (util::Member(userData, "id") == id && util::Member(userData, "application") == application) {
        return;
    }
    util::MakeObject(userData)["id"] = id;
    userData["application"] = application;
    if (!util::SaveJsonFile(path, userData)) {
        PKG_LOG(LOG_ERR, "Failed to write '%s' (%m)", path.c_str());
    }
}

} // namespace

int AppPortal::AcquireAppPortalUserData(const ActionInfo& info, const Json::Value& request, Json::Value&,
                                        WorkerResp&)
{
    if (!util::Member(request, kDefinition.requestKey).isString()) {
        return BadField();
    }
    const std::string relPath = request[kDefinition.requestKey].asString();
    const auto fileName = FileNameOf(relPath);
    if (!fileName) {
        return kWorkerFailed;
    }
    // For a package "foo", "conf/foo.json" goes on, while "conf/bar.json" succeeds with nothing
    // adopted.
    if (*fileName != info.GetPkgName() + ".json") {
        return kWorkerOk;
    }
    std::string path;
    if (!Resolve(info, relPath, path)) {
        return kWorkerFailed;
    }
    const auto text = ReadTrustedFile(info, path);
    const auto definition = text ? util::ParseJson(*text) : std::nullopt;
    if (!definition) {
        PKG_LOG(LOG_ERR, "Failed to read %s", path.c_str());
        return kWorkerFailed;
    }
    // Both refer into `definition`, which has to outlive the call of AdoptIdentity.
    const Json::Value& id = util::Member(*definition, "id");
    const Json::Value& application = util::Member(*definition, "application");
    // Only settings that exist are adapted: a package without the file does not get one here.
    if (id.isString() && application.isString() && QLIBCFileExist(UserDataPath(info))) {
        AdoptIdentity(info, id, application);
    }
    return kWorkerOk;
}

int AppPortal::ReleaseAppPortalUserData(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    const std::string path = UserDataPath(info);
    // An upgrade keeps the settings, so that the new version's AcquireAppPortalUserData can adopt
    // them.
    if (info.GetActionType() == kTypeUpgrade || !QLIBCFileExist(path)) {
        return kWorkerOk;
    }
    quorw3::Engine engine;
    quorw3::AppPortal portal(engine);
    // Without an app under the package's name there is no setting to clear, and the file stays.
    if (!portal.GetApp(info.GetPkgName())) {
        return kWorkerOk;
    }
    // The file goes last. If it went first and a later step failed, the next release would return
    // at the check for the file above and never clear the rest.
    if (!ClearNginxConfig(info)) {
        return kWorkerFailed;
    }
    if (!portal.ClearSetting().Succeeded()) {
        PKG_LOG(LOG_ERR, "Failed to clear setting");
        return kWorkerFailed;
    }
    // A failure sets the error but not the result, since configuration and settings are cleared by
    // then.
    if (unlink(path.c_str()) < 0) {
        PKG_LOG(LOG_ERR, "Failed to unlink %s, %m", path.c_str());
        QLIBC_SET_ERROR(CoreError::kRemoveFailed);
    }
    return kWorkerOk;
}

// `own` is the list of placed files in the first interval; the settings' interval does not use it.
// In any other interval there is nothing to do, which counts as success.
int AppPortal::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp,
                       INTERVAL interval)
{
    switch (interval) {
    case FROM_STARTUP_TO_HALT:
        return AcquireAppPortalConfig(info, request, own, resp);
    case FROM_POSTINST_TO_PREUNINST:
        return AcquireAppPortalUserData(info, request, own, resp);
    default:
        return kWorkerOk;
    }
}

// Mirrors Acquire: each interval undoes only what the same interval set up.
int AppPortal::Release(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp,
                       INTERVAL interval)
{
    switch (interval) {
    case FROM_STARTUP_TO_HALT:
        return ReleaseAppPortalConfig(info, request, own, resp);
    case FROM_POSTINST_TO_PREUNINST:
        return ReleaseAppPortalUserData(info, request, own, resp);
    default:
        return kWorkerOk;
    }
}

AppPortal::~AppPortal() = default;

} // namespace QUORPackageTool::Resource
