#include <quor/web_config.h>

#include "support.h"

#include <quor/fileop.h>
#include <quor/pkg_utils.h>

#include <json/reader.h>

#include <filesystem>

namespace quorw3 {
namespace {

namespace fs = std::filesystem;

constexpr char kNginxDir[] = "/usr/local/etc/nginx/";
constexpr char kPortalDir[] = "/usr/quor/etc/www/app.d/";
constexpr char kCertificateState[] = "portal-certificates";

std::string AvailableDir(bool isSite)
{
    return std::string(kNginxDir) + (isSite ? "sites-available/" : "conf.d-available/");
}

std::string EnabledDir(bool isSite)
{
    return std::string(kNginxDir) + (isSite ? "sites-enabled/" : "conf.d/");
}

std::string PortalSite(const std::string& name)
{
    return EnabledDir(true) + "server.app-portal." + name + ".conf";
}

JsonResult FileResult(bool succeeded)
{
    return {succeeded ? W3Code::Success : W3Code::FileError, {}};
}

JsonResult ReloadNginx()
{
    return {platform::ReloadIfRunning("nginx") ? W3Code::Success : W3Code::ReloadFailed, {}};
}

bool Remove(const std::string& path)
{
    std::error_code error;
    fs::remove(path, error);
    return !error;
}

bool MakeFolder(const std::string& dir)
{
    return QUORFSMkdirP(dir, kKeepOwner, kKeepGroup, 0755) == 0;
}

JsonResult CarryOut(const NginxConfRegAction& action)
{
    using enum NginxConfRegAction::Type;

    if (action.name.empty() || action.name.find('/') != std::string::npos) {
        return {W3Code::BadName, {}};
    }
    const std::string kept = AvailableDir(action.isSite) + action.name;
    const std::string link = EnabledDir(action.isSite) + action.name;
    const auto type = action.type();
    std::error_code error;

    if (type == ForceDisableAndUnReg) {
        return FileResult(Remove(link) && Remove(kept));
    }
    if (type == RegAndEnable || type == RegAndDisable) {
        if (!QUOR::PkgUtils::InstallConfigFile(action.source, kept, 0644, true)) {
            return FileResult(false);
        }
    } else if (!fs::exists(kept, error)) {
        return {W3Code::NotFound, {}};
    }
    if (type == RegAndDisable || type == Disable) {
        return FileResult(Remove(link));
    }
    if (!MakeFolder(EnabledDir(action.isSite))) {
        return FileResult(false);
    }
    fs::create_symlink(kept, link, error);
    return FileResult(!error || error == std::errc::file_exists);
}

Json::Value LoadObject(const std::string& path)
{
    Json::Value value;
    const bool parsed = Json::Reader().parse(platform::ReadText(path).value_or(""), value);
    return parsed && value.isObject() ? value : Json::Value(Json::objectValue);
}

std::string Render(std::string text, const Json::Value& settings)
{
    for (const std::string& key : settings.getMemberNames()) {
        if (!settings[key].isConvertibleTo(Json::stringValue)) {
            continue;
        }
        const std::string placeholder = "{{" + key + "}}";
        const std::string value = settings[key].asString();
        for (auto at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

} // namespace

const char* CodeMsg(W3Code code)
{
    switch (code) {
    case W3Code::Success:
        return "success";
    case W3Code::BadName:
        return "bad name";
    case W3Code::NotFound:
        return "not registered";
    case W3Code::FileError:
        return "file operation failed";
    case W3Code::ReloadFailed:
        return "nginx could not be reloaded";
    case W3Code::BadConfig:
        return "bad configuration";
    }
    return "unknown error";
}

JsonResult NginxConfRegister::ListConfig() const
{
    Json::Value fragments(Json::arrayValue);
    for (const bool isSite : {false, true}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(AvailableDir(isSite), error)) {
            Json::Value& fragment = fragments.append(Json::objectValue);
            fragment["name"] = entry.path().filename().string();
            fragment["sites"] = isSite;
        }
        if (error && error != std::errc::no_such_file_or_directory) {
            return FileResult(false);
        }
    }
    return {W3Code::Success, fragments};
}

JsonResult NginxConfRegister::DoAction(const NginxConfRegActions& actions, bool reload)
{
    for (const auto& action : actions) {
        if (JsonResult result = CarryOut(*action); !result.Succeeded()) {
            return result;
        }
    }
    return reload && !actions.empty() ? ReloadNginx() : JsonResult{};
}

bool AppPortal::GetApp(const std::string& name)
{
    name_ = name;
    settings_ = LoadObject(kPortalDir + name + ".json");
    const Json::Value chosen = LoadObject("/usr/quor/etc/packages/" + name + "/AppPortal.json");
    for (const std::string& key : chosen.getMemberNames()) {
        settings_[key] = chosen[key];
    }
    return settings_.isMember("id");
}

JsonResult AppPortal::SyncCrtResource()
{
    return FileResult(platform::UpdateState(kCertificateState, [&](Json::Value& subscribers) {
        subscribers[name_] = subscribers.get(name_, "default");
    }));
}

JsonResult AppPortal::UpdateNginxConfig()
{
    const auto pattern = platform::ReadText(kPortalDir + name_ + ".mustache");
    if (!pattern) {
        return {W3Code::NotFound, {}};
    }
    if (!MakeFolder(EnabledDir(true)) ||
        !platform::ReplaceText(PortalSite(name_), Render(*pattern, settings_))) {
        return FileResult(false);
    }
    return ReloadNginx();
}

JsonResult AppPortal::ClearSetting()
{
    return FileResult(platform::UpdateState(
        kCertificateState, [&](Json::Value& subscribers) { subscribers.removeMember(name_); }));
}

JsonResult AppPortal::ClearNginxConfig(const std::string& name)
{
    return Remove(PortalSite(name)) ? ReloadNginx() : FileResult(false);
}

} // namespace quorw3
