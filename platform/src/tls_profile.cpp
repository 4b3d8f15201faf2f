#include <quor/tls_profile.h>

#include "support.h"

#include <quor/pkg_utils.h>
#include <quor/process_runner.h>

#include <json/value.h>

#include <algorithm>
#include <unistd.h>

namespace quortls {
namespace {

constexpr char kState[] = "tls_profile";

std::string NameOf(const Json::Value& service)
{
    return service.isObject() && service["service"].isString() ? service["service"].asString() : "";
}

bool HasFileName(const Json::Value& service)
{
    const std::string name = NameOf(service);
    return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string ConfigPath(const Json::Value& service)
{
    return "/usr/quor/etc/security-profile/tls-profile/config/" + NameOf(service) + ".conf";
}

int ChangeServices(const Json::Value& profile, void (*change)(Json::Value& state, const Json::Value& service))
{
    const Json::Value services = profile.isObject() ? profile["services"] : Json::Value();
    const auto changeAll = [&](Json::Value& state) {
        for (const Json::Value& service : services) {
            change(state, service);
        }
    };
    const bool valid = std::all_of(services.begin(), services.end(), HasFileName);
    return valid && platform::UpdateState(kState, changeAll) ? 0 : -1;
}

} // namespace

int APIProvider::join_framework(const Json::Value& profile) const
{
    return ChangeServices(
        profile, [](Json::Value& state, const Json::Value& service) { state[NameOf(service)] = service; });
}

int APIProvider::leave_framework(const Json::Value& profile) const
{
    return ChangeServices(profile, [](Json::Value& state, const Json::Value& service) {
        state.removeMember(NameOf(service));
        unlink(ConfigPath(service).c_str());
    });
}

int APIProvider::list_services(std::vector<std::string>& names) const
{
    const Json::Value state = platform::LoadState(kState);
    names = state.isObject() ? state.getMemberNames() : std::vector<std::string>();
    return 0;
}

void APIProvider::render_service_template() const
{
    for (const Json::Value& service : platform::LoadState(kState)) {
        if (const Json::Value& source = service["mustache-path"]; source.isString()) {
            QUOR::PkgUtils::InstallConfigFile(source.asString(), ConfigPath(service), 0644, true);
        }
    }
}

void APIProvider::execute_service_reloader() const
{
    for (const Json::Value& service : platform::LoadState(kState)) {
        if (const Json::Value& reloader = service["reloader-path"]; reloader.isString()) {
            // The package's program, run as root: it gets nothing of the caller's environment.
            QUORUtils::ProcessRunner program(reloader.asString(), {});
            program.dropInheritedEnv();
            program.addEnv("PATH", platform::kSystemSearchPath);
            program.run();
        }
    }
}

} // namespace quortls
