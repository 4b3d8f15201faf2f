#pragma once

#include "quorpkg/export.h"

#include <map>
#include <string>

// The operating-system services that a package may name in its INFO. The conversions between service lists
// and masks, the checks and the restarts are members of PackageManager.

namespace QUORPackageTool {

struct ServiceProperty {
    bool dependable;         ///< A package may name it as a dependency.
    bool requisitable;       ///< A package that needs it starts only while it is already active.
    bool wantable;           ///< Starting a package that needs it pulls it in.
    unsigned int serviceBit; ///< Its bit in a service mask, or 0.
    bool reloadable;         ///< A package may have it restarted or reloaded.
    unsigned int restartBit; ///< Its bit in a restart mask, or 0. Unrelated to `serviceBit`.
};

/// The bits of a restart mask.
inline constexpr unsigned int kRestartWebServer = 1;
inline constexpr unsigned int kRestartMdns = 2;
inline constexpr unsigned int kRestartAppleNetwork = 8;
inline constexpr unsigned int kRestartCron = 16;
inline constexpr unsigned int kRestartNfs = 32;
inline constexpr unsigned int kRestartFirewall = 64;

/// What a package with a database waits for. INFO may also call it "pgsql" or "pgsql-adapter".
inline constexpr char kPgsqlAdapterUnit[] = "pgsql-adapter.service";

/// All known services, by unit name. "ssh-shell" and "firewall" are no units.
QUORPKG_API extern const std::map<std::string, ServiceProperty> gmapServiceProperty;

/// Each is false for a name that is not exactly one of the table's.
QUORPKG_API bool IsServiceDependable(const std::string& unit);
QUORPKG_API bool IsServiceRequisitable(const std::string& unit);
QUORPKG_API bool IsServiceWantable(const std::string& unit);
QUORPKG_API bool IsServiceReloadable(const std::string& unit);

/// True for a service that only the system starts, so that a package can merely wait for it.
QUORPKG_API bool IsServiceDependableAndControlledBySystem(const std::string& unit);

/// The restart mask of a space-separated list of unit names, which may be null. Other names are ignored.
QUORPKG_API unsigned int PMSConvMapRestartService(const char* services);

} // namespace QUORPackageTool
