#pragma once

#include <string>

namespace quorw3 {

/// The generator of the web server's configuration.
class Engine {
public:
    /// Writes the port definitions of the web server again.
    bool W3FwReGenAll();
};

/// The web server of the operating system.
class QVX {
public:
    explicit QVX(Engine&) {}

    /// "admin_port" and "secure_admin_port" of /etc/quorinfo.conf.
    int GetHttpPort() const;
    int GetHttpsPort() const;

    /// Makes a running web server take up its current configuration.
    bool RestartService();
};

} // namespace quorw3

namespace WebUtils {

/// True when something already listens on one of the ports `first` to `last`. "udp" asks about datagram
/// sockets, every other protocol ("http", "https") about TCP.
bool IsPortConflict(const std::string& protocol, int first, int last);

} // namespace WebUtils
