#include <quor/web_server.h>

#include "support.h"

#include <quor/key_value.h>

#include <json/value.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr int kDefaultHttpPort = 5000;
constexpr int kDefaultHttpsPort = 5001;

int ConfiguredPort(const char* key, int fallback)
{
    std::string value;
    return QLIBCFileGetKeyValue("/etc/quorinfo.conf", key, value) > 0 ? std::atoi(value.c_str()) : fallback;
}

template <typename Address>
bool IsAddressInUse(int family, int type, const Address& address)
{
    const platform::Descriptor probe(socket(family, type | SOCK_CLOEXEC, 0));
    if (type == SOCK_STREAM) {
        // Connections that linger after their server has gone are no obstacle.
        const int on = 1;
        setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    return bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
           errno == EADDRINUSE;
}

bool IsPortInUse(int type, std::uint16_t port)
{
    return IsAddressInUse(AF_INET, type, sockaddr_in{.sin_family = AF_INET, .sin_port = htons(port)}) ||
           IsAddressInUse(AF_INET6, type, sockaddr_in6{.sin6_family = AF_INET6, .sin6_port = htons(port)});
}

} // namespace

namespace quorw3 {

bool Engine::W3FwReGenAll()
{
    const QVX server(*this);
    return platform::UpdateState("web_server_ports", [&](Json::Value& ports) {
        ports["http"] = server.GetHttpPort();
        ports["https"] = server.GetHttpsPort();
    });
}

int QVX::GetHttpPort() const
{
    return ConfiguredPort("admin_port", kDefaultHttpPort);
}

int QVX::GetHttpsPort() const
{
    return ConfiguredPort("secure_admin_port", kDefaultHttpsPort);
}

bool QVX::RestartService()
{
    // A restart would also stop the packages that need the web server, and the caller may be one of them.
    return platform::ReloadWebServer();
}

} // namespace quorw3

bool WebUtils::IsPortConflict(const std::string& protocol, int first, int last)
{
    const int type = protocol == "udp" ? SOCK_DGRAM : SOCK_STREAM;
    for (int port = std::max(first, 1); port <= std::min<int>(last, UINT16_MAX); ++port) {
        if (IsPortInUse(type, static_cast<std::uint16_t>(port))) {
            return true;
        }
    }
    return false;
}
