#pragma once

#include "quorpkg/export.h"

#include <deque>
#include <functional>
#include <map>
#include <string>

namespace Json {
class Value;
}

namespace QUORPackageCore {

/// Emitted at the begin ("finished": false) and at the end of an operation, with its context as the data.
inline constexpr char kEventInstall[] = "pkg_install";
inline constexpr char kEventUninstall[] = "pkg_uninstall";
inline constexpr char kEventStart[] = "pkg_start";
inline constexpr char kEventStop[] = "pkg_stop";

/// Emitted in the course of an install, an upgrade or an uninstall.
inline constexpr char kEventUpgrade[] = "pkg_upgrade";
inline constexpr char kEventPreInstall[] = "preinstall";
inline constexpr char kEventPostInstall[] = "postinstall";
inline constexpr char kEventRegistered[] = "pkg_registered";
inline constexpr char kEventUnregistered[] = "pkg_unregistered";

/// Emitted by host programs.
inline constexpr char kEventBootup[] = "qvx_bootup";
inline constexpr char kEventShareMount[] = "sdk_share_mount_action";
/// Its data: "job", "total" and "current".
inline constexpr char kEventProgressChanged[] = "pkg_progress_changed";

/// A synchronous bus for the events of one process. It takes no lock.
class QUORPKG_API PackageEventService {
public:
    using DataHandler = std::function<void(const std::string& event, const Json::Value& data)>;
    using PlainHandler = std::function<void()>;

    virtual ~PackageEventService();

    /// Adds a handler for good: what it refers to must live as long as the bus.
    virtual void on(const std::string& event, DataHandler handler) = 0;
    virtual void on(const std::string& event, PlainHandler handler) = 0;

    /// Calls the plain handlers and then the data handlers, each kind in the order of registration.
    /// A handler added to the kind being called waits for the next emit. Exceptions reach the caller.
    virtual void emit(const std::string& event, const Json::Value& data) = 0;
};

class QUORPKG_API PackageEventServiceImpl : public PackageEventService {
public:
    PackageEventServiceImpl();
    ~PackageEventServiceImpl() override;

    void on(const std::string& event, DataHandler handler) override;
    void on(const std::string& event, PlainHandler handler) override;
    void emit(const std::string& event, const Json::Value& data) override;

private:
    // A deque keeps a running handler in place while that handler registers another.
    std::map<std::string, std::deque<DataHandler>> dataHandlers_;
    std::map<std::string, std::deque<PlainHandler>> plainHandlers_;
};

} // namespace QUORPackageCore
