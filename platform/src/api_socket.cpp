#include "quor/api_socket.h"

#include "quor/fileop.h"
#include "support.h"

#include <json/value.h>
#include <json/writer.h>

#include <fcntl.h>
#include <unistd.h>

namespace QUOR {
namespace {

bool Push(const std::string& event, const Json::Value& data, bool guest)
{
    Json::Value message;
    message["event"] = event;
    message["data"] = data;
    message["guest"] = guest;
    const std::string line = Json::FastWriter().write(message);

    if (QUORFSMkdirP("/run/quor", kKeepOwner, kKeepGroup, 0755) < 0) {
        return false;
    }
    // One appending write, so that the lines of several processes don't mix.
    const platform::Descriptor log(
        open(APISocket::kLogPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    return log >= 0 && write(log, line.data(), line.size()) == std::ssize(line);
}

} // namespace

bool APISocket::Emit(const std::string& event, const Json::Value& data)
{
    return Push(event, data, false);
}

bool APISocket::EmitToGuest(const std::string& event, const Json::Value& data)
{
    return Push(event, data, true);
}

} // namespace QUOR
