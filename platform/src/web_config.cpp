#include <quor/web_config.h>

#include "support.h"

#include <quor/fileop.h>
#include <quor/pkg_utils.h>

#include <json/reader.h>

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace quorw3 {
namespace {

namespace fs = std::filesystem;

constexpr char kNginxDir[] = "/usr/local/etc/nginx/";
constexpr char kPortalDir[] = "/usr/quor/etc/www/app.d/";
constexpr char kCertificateState[] = "portal-certificates";
constexpr Json::LargestInt kMaxPort = 65535;
constexpr std::size_t kMaxSettingLength = 255;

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
    return {platform::ReloadWebServer() ? W3Code::Success : W3Code::ReloadFailed, {}};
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

// A file of root's that only root may write, with no second name and not reached through a link; else
// nothing.
Json::Value LoadRootsObject(const std::string& path)
{
    const platform::Descriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file < 0 || fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || status.st_nlink != 1) {
        return Json::Value(Json::objectValue);
    }
    return LoadObject("/proc/self/fd/" + std::to_string(static_cast<int>(file)));
}

// What may stand for a placeholder in root's nginx configuration: a port is a number in range, anything else
// a plain word, so that no value can end a directive or a block.
bool IsPlainSetting(const std::string& key, const Json::Value& value)
{
    if (key == "port") {
        return value.isIntegral() && value.asLargestInt() >= 1 && value.asLargestInt() <= kMaxPort;
    }
    if (value.isBool() || value.isIntegral()) {
        return true;
    }
    if (!value.isString() || value.asString().empty() || value.asString().size() > kMaxSettingLength) {
        return false;
    }
    const std::string text = value.asString();
    return std::ranges::all_of(
        text, [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Nothing when a value that the template uses could not stand in a configuration.
std::optional<std::string> Render(std::string text, const Json::Value& settings)
{
    for (const std::string& key : settings.getMemberNames()) {
        const std::string placeholder = "{{" + key + "}}";
        if (text.find(placeholder) == std::string::npos) {
            continue;
        }
        if (!IsPlainSetting(key, settings[key])) {
            return std::nullopt;
        }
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
    // The user's settings lie in the package's own folder: only a file that root wrote counts, and only
    // values that can stand in a configuration.
    const Json::Value chosen = LoadRootsObject("/usr/quor/etc/packages/" + name + "/AppPortal.json");
    for (const std::string& key : chosen.getMemberNames()) {
        if (IsPlainSetting(key, chosen[key])) {
            settings_[key] = chosen[key];
        }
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
    const auto site = Render(*pattern, settings_);
    if (!site) {
        return {W3Code::BadConfig, {}};
    }
    if (!MakeFolder(EnabledDir(true)) || !platform::ReplaceText(PortalSite(name_), *site)) {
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
