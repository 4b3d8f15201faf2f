#pragma once

#include <json/forwards.h>

#include <string>
#include <vector>

namespace quortls {

/// The services that follow the system's TLS profile. Here they are kept in /var/lib/qvx/tls_profile.json, by
/// name.
class APIProvider {
public:
    /// Add or remove the profile's "services", each of which needs a "service" that can be a file name. 0, or
    /// -1 with nothing changed.
    int join_framework(const Json::Value& profile) const;
    int leave_framework(const Json::Value& profile) const;
    /// The names of the services that follow the profile, whoever added them. 0, or -1.
    int list_services(std::vector<std::string>& names) const;

    /// Writes each service's "mustache-path" to
    /// /usr/quor/etc/security-profile/tls-profile/config/<service>.conf. Here the template is copied as it
    /// stands.
    void render_service_template() const;
    /// Runs each service's "reloader-path".
    void execute_service_reloader() const;
};

} // namespace quortls
