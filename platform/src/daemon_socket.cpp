#include <quor/daemon_socket.h>

#include "support.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quordaemon {

bool SockConnection::Send(const std::string& message)
{
    for (std::string_view rest(message.c_str(), message.size() + 1); !rest.empty();) {
        const ssize_t sent = TEMP_FAILURE_RETRY(send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL));
        if (sent < 0) {
            return false;
        }
        rest.remove_prefix(sent);
    }
    return true;
}

bool SockConnection::Recv(std::string& message)
{
    message.clear();
    // Byte by byte, so that nothing of the next message is taken.
    for (char byte = 0; TEMP_FAILURE_RETRY(recv(fd_, &byte, 1, 0)) == 1; message += byte) {
        if (byte == '\0') {
            return true;
        }
    }
    return false;
}

int SockConnection::Disconnect()
{
    return fd_ < 0 ? -1 : close(std::exchange(fd_, -1));
}

bool DomainSockConnection::Connect()
{
    Disconnect();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) {
        return false;
    }
    path_.copy(address.sun_path, path_.size());
    platform::Descriptor connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    fd_ = connection.Release();
    return true;
}

} // namespace quordaemon
