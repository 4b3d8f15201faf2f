#pragma once

#include <string>

namespace Json {
class Value;
}

namespace QUOR {

/// Pushes named events to the web clients. Here each becomes one line {"event", "data", "guest"} of kLogPath.
class APISocket {
public:
    static constexpr char kLogPath[] = "/run/quor/web_events";

    /// To the clients that are logged in.
    static bool Emit(const std::string& event, const Json::Value& data);
    /// To the guests.
    static bool EmitToGuest(const std::string& event, const Json::Value& data);
};

} // namespace QUOR
