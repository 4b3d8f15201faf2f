// A package server's reply from the first byte on the wire: the input is what a server on the loopback sends
// to each request, status line and headers included, before it hangs up. The library's own transfer reads it
// into a bounded body, its HTTP client parses it, and its list service reshapes, filters and completes it.

#include "core/system_files.h"
#include "fuzz_support.h"
#include "quorpkg/modules.h"
#include "quorpkg/server_list.h"
#include "server/pkgcurltool.h"
#include "util/file.h"
#include "util/json.h"

#include <json/json.h>
#include <quor/key_value.h>

#include <arpa/inet.h>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

using namespace QUORPackageCore;

// The pause between two attempts is only time: the attempts themselves still run, each on a new connection.
extern "C" unsigned int sleep(unsigned int)
{
    return 0;
}

namespace {

/// A server on the loopback that answers every connection with the same bytes, then closes it.
class Server {
public:
    Server() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        FUZZ_CHECK(listener_ && bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                   listen(listener_.Get(), SOMAXCONN) == 0 &&
                   getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0);
        port_ = ntohs(address.sin_port);
        // It serves as long as the process runs.
        std::thread([this] { Serve(); }).detach();
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void Answer(std::string_view reply)
    {
        const std::lock_guard lock(mutex_);
        reply_ = reply;
    }

private:
    void Serve()
    {
        for (;;) {
            const util::UniqueFd connection(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection) {
                ReadRequest(connection.Get());
                std::string reply;
                {
                    const std::lock_guard lock(mutex_);
                    reply = reply_;
                }
                // The client may hang up first, when the reply is more than it takes.
                for (std::string_view left = reply; !left.empty();) {
                    const ssize_t sent = send(connection.Get(), left.data(), left.size(), MSG_NOSIGNAL);
                    if (sent <= 0) {
                        break;
                    }
                    left.remove_prefix(static_cast<std::size_t>(sent));
                }
                shutdown(connection.Get(), SHUT_WR);
            }
        }
    }

    // Up to the end of the headers: a request of the library's has no body, and a reply sent before the
    // request is read could be lost to a reset.
    static void ReadRequest(int connection)
    {
        std::string request;
        char piece[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < (1 << 16)) {
            const ssize_t size = recv(connection, piece, sizeof piece, 0);
            if (size <= 0) {
                return;
            }
            request.append(piece, static_cast<std::size_t>(size));
        }
    }

    util::UniqueFd listener_;
    int port_ = 0;
    std::mutex mutex_;
    std::string reply_;
};

Server& TheServer()
{
    static Server server;
    static const bool configured = [] {
        FUZZ_CHECK(QLIBCFileSetKeyValue(kDefaultSystemConf, "pkgupdate_server", server.Url()) >= 0);
        return true;
    }();
    (void)configured;
    return server;
}

void CheckParsed(const Json::Value& reply)
{
    const fuzz::Size size = fuzz::Measure(reply);
    FUZZ_CHECK(size.values <= QUORPackageTool::kReplyElements);
    FUZZ_CHECK(size.depth <= QUORPackageTool::kReplyDepth);
}

void CheckListed(Json::Value& list)
{
    FUZZ_CHECK(list[kStableChannel].isObject() && list[kBetaChannel].isObject());
    for (PackageEntryIterator it(list, true), end(list, false); it != end; ++it) {
        const auto [channel, entry] = *it;
        FUZZ_CHECK(util::StringMember(entry, "package") == it.GetName());
        FUZZ_CHECK(util::StringMember(entry, "id") == it.GetName());
        FUZZ_CHECK(util::OptionalTextMember(entry, "version").has_value());
        FUZZ_CHECK(util::StringMember(entry, "source") == "quor");
        FUZZ_CHECK(util::BoolMember(entry, "beta", channel == kStableChannel) == (channel == kBetaChannel));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Server& server = TheServer();
    const fuzz::CallBounds bounds(size, fuzz::kListCall);
    server.Answer({reinterpret_cast<const char*>(data), size});

    Json::Value reply;
    const Json::Value noParams(Json::objectValue);
    if (Modules::getHttpClient().RetrieveServerListViaGet(server.Url() + "/list", "enu", reply, noParams)) {
        CheckParsed(reply);
    }
    Json::Value list;
    if (Modules::getServerListService().GetQuorAll(true, "enu", list)) {
        CheckListed(list);
    }
    return 0;
}
