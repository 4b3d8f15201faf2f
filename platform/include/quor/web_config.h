#pragma once

// What packages add to the web server: static nginx fragments and application portals. Every change asks a
// running nginx to reload.

#include <quor/web_server.h>

#include <json/value.h>

#include <list>
#include <memory>
#include <string>
#include <utility>

namespace quorw3 {

enum class W3Code {
    Success = 0,
    BadName = 1,
    NotFound = 2,
    FileError = 3,
    ReloadFailed = 4,
    BadConfig = 10,
};

const char* CodeMsg(W3Code code);

/// A code, 0 for success, with what the call gives. It is a class with a virtual destructor, as the
/// library's.
template <typename Code, typename T>
class Result {
public:
    Result() = default;
    Result(Code resultCode, T resultValue) : code(resultCode), value(std::move(resultValue)) {}
    Result(const Result&) = default;
    Result(Result&&) noexcept = default;
    Result& operator=(const Result&) = default;
    Result& operator=(Result&&) noexcept = default;
    virtual ~Result() = default;

    bool Succeeded() const { return code == Code{}; }

    Code code{};
    T value{};
};

using JsonResult = Result<W3Code, Json::Value>;

/// One change to the fragment `name`. A site is a whole "server" block.
class NginxConfRegAction {
public:
    enum class Type {
        RegAndEnable = 1,
        RegAndDisable = 2,
        Enable = 3,
        Disable = 4,
        ForceDisableAndUnReg = 6,
    };

    virtual ~NginxConfRegAction() = default;
    virtual Type type() const = 0;

    std::string source;
    std::string name;
    bool isSite;

protected:
    NginxConfRegAction(std::string sourcePath, std::string fragmentName, bool site)
        : source(std::move(sourcePath)), name(std::move(fragmentName)), isSite(site)
    {
    }
};

/// An action that registers the file `source`.
template <NginxConfRegAction::Type kType>
struct NginxConfRegSourceAction : NginxConfRegAction {
    NginxConfRegSourceAction(std::string sourcePath, std::string fragmentName, bool site)
        : NginxConfRegAction(std::move(sourcePath), std::move(fragmentName), site)
    {
    }
    Type type() const override { return kType; }
};

/// An action on a fragment that is registered already.
template <NginxConfRegAction::Type kType>
struct NginxConfRegNameAction : NginxConfRegAction {
    NginxConfRegNameAction(std::string fragmentName, bool site)
        : NginxConfRegAction({}, std::move(fragmentName), site)
    {
    }
    Type type() const override { return kType; }
};

using NginxConfRegActionRegAndEnable = NginxConfRegSourceAction<NginxConfRegAction::Type::RegAndEnable>;
using NginxConfRegActionRegAndDisable = NginxConfRegSourceAction<NginxConfRegAction::Type::RegAndDisable>;
using NginxConfRegActionEnable = NginxConfRegNameAction<NginxConfRegAction::Type::Enable>;
using NginxConfRegActionDisable = NginxConfRegNameAction<NginxConfRegAction::Type::Disable>;
using NginxConfRegActionForceDisableAndUnReg =
    NginxConfRegNameAction<NginxConfRegAction::Type::ForceDisableAndUnReg>;

using NginxConfRegActions = std::list<std::shared_ptr<NginxConfRegAction>>;

/// Keeps registered fragments in conf.d-available and sites-available of /usr/local/etc/nginx. An enabled one
/// has a link in conf.d or sites-enabled, where nginx includes it by the first part of its name.
class NginxConfRegister {
public:
    /// An array of {"name", "sites"}, one for each registered fragment.
    JsonResult ListConfig() const;

    /// Carries the actions out in order and stops at the first that fails.
    JsonResult DoAction(const NginxConfRegActions& actions, bool reload);
};

/// The portal of an application: its definition <name>.json and the site template <name>.mustache in
/// /usr/quor/etc/www/app.d, and the user's settings in /usr/quor/etc/packages/<name>/AppPortal.json.
class AppPortal {
public:
    explicit AppPortal(Engine&) {}

    /// Selects the application for the calls below; false when neither its definition nor its settings give
    /// it an "id".
    bool GetApp(const std::string& name);

    /// Subscribes the portal to the system's default certificate, unless it has one.
    JsonResult SyncCrtResource();

    /// Enables the site made from the template, each {{key}} replaced by its setting.
    JsonResult UpdateNginxConfig();

    /// Ends the certificate subscription.
    JsonResult ClearSetting();

    /// Removes the site of an application; succeeds when there is none.
    static JsonResult ClearNginxConfig(const std::string& name);

private:
    std::string name_;
    Json::Value settings_;
};

} // namespace quorw3
