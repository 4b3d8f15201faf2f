#pragma once

#include <string>
#include <utility>

/// The client side of the OS's daemon sockets. Here a message is its text followed by a NUL.
namespace quordaemon {

class SockConnection {
public:
    SockConnection(const SockConnection&) = delete;
    SockConnection& operator=(const SockConnection&) = delete;

    bool Send(const std::string& message);
    /// Waits for one whole message; false when the connection ends first.
    bool Recv(std::string& message);
    /// Gives the result of the close, or -1 when there was no connection.
    int Disconnect();

protected:
    SockConnection() = default;
    ~SockConnection() { Disconnect(); }

    int fd_ = -1;
};

class DomainSockConnection : public SockConnection {
public:
    explicit DomainSockConnection(std::string path) : path_(std::move(path)) {}

    /// False when no daemon listens at the path.
    bool Connect();

private:
    std::string path_;
};

} // namespace quordaemon
