/*
 * Answers which system services a package may name, whether they run, and how to restart them. One
 * table drives it all: each row gives a service its flags, a service bit and a restart bit.
 * Services travel either as sets of names or as masks, and the helpers turn one into the other.
 * Service bits say what a package depends on and restart bits what to reload after an operation,
 * so the two kinds of mask must not be mixed.
 */
#include "quorpkg/services.h"

#include "quorpkg/package_info.h"
#include "quorpkg/package_manager.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/system.h>
#include <quor/systemd.h>
#include <quor/web_server.h>

namespace QUORPackageTool {

// Each dependable row has a service bit of its own, and a new row needs a free one or UnitsOf
// would return two units for it. No row is both requisitable and wantable, so the unit generator
// puts a service in one of the two lists at most.
const std::map<std::string, ServiceProperty> gmapServiceProperty = {
    // clang-format off
    //                               dependable, requisitable, wantable, service bit, reloadable, restart bit
    {"atalk.service",               {true,  true,  false, 0x200,   true,  kRestartAppleNetwork}},
    {"avahi.service",               {true,  true,  false, 0x80,    true,  kRestartMdns}},
    {"crond.service",               {true,  true,  false, 0x400,   true,  kRestartCron}},
    {"firewall",                    {false, false, false, 0,       true,  kRestartFirewall}},
    {"getty.target",                {true,  false, true,  0x2000,  false, 0}},
    {"multi-user.target",           {true,  true,  false, 0x20,    false, 0}},
    {"network-online.target",       {true,  true,  false, 0x10,    false, 0}},
    {"network.target",              {true,  true,  false, 0x8,     false, 0}},
    {"nfs-server.service",          {true,  true,  false, 0x800,   true,  kRestartNfs}},
    {"nginx.service",               {true,  true,  false, 0x40,    true,  kRestartWebServer}},
    {"nss-user-lookup.target",      {true,  true,  false, 0x8000,  false, 0}},
    {"pgsql-adapter.service",       {true,  true,  false, 0x2,     false, 0}},
    {"quor-share.target",           {true,  true,  false, 0x4,     false, 0}},
    {"quor-volume.target",          {true,  true,  false, 0x1000,  false, 0}},
    {"quorcontentextractd.service", {true,  false, true,  0x4000,  false, 0}},
    {"ssh-shell",                   {true,  false, false, 0x10000, false, 0}},
    {"sshd.service",                {true,  true,  false, 0x1,     false, 0}},
    // clang-format on
};

namespace {

constexpr char kSshShell[] = "ssh-shell";
constexpr char kSshUnit[] = "sshd.service";

// A name outside the table has no flag and no bit.
ServiceProperty PropertyOf(const std::string& unit)
{
    const auto row = gmapServiceProperty.find(unit);
    return row == gmapServiceProperty.end() ? ServiceProperty{} : row->second;
}

std::vector<std::string> ItemsOf(const char* services)
{
    // A null list counts as an empty one, so callers may pass a missing value.
    return services ? util::Tokenize(services, " ") : std::vector<std::string>();
}

unsigned int MaskOf(const std::set<std::string>& units)
{
    unsigned int mask = 0;
    for (const std::string& unit : units) {
        // Names outside the table, and firewall with its bit of 0, add nothing, so they are lost
        // on the way through a mask.
        mask |= PropertyOf(unit).serviceBit;
    }
    return mask;
}

// Reverses MaskOf for dependable units: 0x42 is 0x40 and 0x2, which gives nginx.service and
// pgsql-adapter.service. Bits without a row are ignored.
std::set<std::string> UnitsOf(unsigned int mask)
{
    std::set<std::string> units;
    for (const auto& [unit, property] : gmapServiceProperty) {
        if (property.dependable && (mask & property.serviceBit)) {
            units.insert(unit);
        }
    }
    return units;
}

// Null for a unit that runs.
const char* UnstartedStateWord(UnitState state)
{
    // A unit that is reloading still serves, so it counts as running; one that is activating does
    // not yet. A failed unit has no case of its own and is reported as "error".
    switch (state) {
    case kUnitActive:
    case kUnitReloading:
        return nullptr;
    case kUnitInactive:
        return "inactive";
    case kUnitDeactivating:
        return "deactivating";
    case kUnitActivating:
        return "activating";
    default:
        return "error";
    }
}

bool IsSshShellRunning()
{
    // Two things must hold: the shell service is registered, and the SSH daemon that offers it is
    // active. Any answer but 1 counts as not registered.
    return QUORServiceSSHIsRegister("shell") == 1 && QUORSystemdActiveStatusGet(kSshUnit) == kUnitActive;
}

bool RestartWebServer()
{
    quorw3::Engine engine;
    // A failure here is only logged; the restart is tried regardless, and it alone decides the
    // result.
    if (!engine.W3FwReGenAll()) {
        PKG_LOG(LOG_ERR, "Failed to regen nginx sc file");
    }
    if (!quorw3::QVX(engine).RestartService()) {
        PKG_LOG(LOG_ERR, "Failed to reload nginxrelative service");
        return false;
    }
    return true;
}

struct Restart {
    unsigned int bit;
    const char* shortName;
    bool (*run)();
};

// The firewall has no row, because RestartServicesAction handles it apart, after these.
constexpr Restart kRestarts[] = {
    {kRestartNfs, "nfs", [] { return QUORCSystemdReloadNoBlock("nfs-server"); }},
    {kRestartAppleNetwork, "applenetwork", [] { return QUORCSystemdReloadNoBlock("atalk"); }},
    {kRestartMdns, "mdns", [] { return QUORCSystemdReloadNoBlock("avahi"); }},
    {kRestartWebServer, "nginx", RestartWebServer},
    {kRestartCron, "cron", [] { return QUORCSystemdReloadNoBlock("crond"); }},
};

} // namespace

bool IsServiceDependable(const std::string& unit)
{
    return PropertyOf(unit).dependable;
}

bool IsServiceRequisitable(const std::string& unit)
{
    return PropertyOf(unit).requisitable;
}

bool IsServiceWantable(const std::string& unit)
{
    return PropertyOf(unit).wantable;
}

bool IsServiceReloadable(const std::string& unit)
{
    return PropertyOf(unit).reloadable;
}

// Wantable units are left out because the package's unit pulls them in itself, so their being down
// is no reason to refuse a start. That applies to getty.target and quorcontentextractd.service.
bool IsServiceDependableAndControlledBySystem(const std::string& unit)
{
    return IsServiceDependable(unit) && !IsServiceWantable(unit);
}

// Gives restart bits, not service bits, and takes names just as the table spells them; the short
// database names are not known here.
unsigned int PMSConvMapRestartService(const char* services)
{
    unsigned int mask = 0;
    for (const std::string& unit : ItemsOf(services)) {
        mask |= PropertyOf(unit).restartBit;
    }
    return mask;
}

void PackageManager::parseService(unsigned int mask, Json::Value& array)
{
    for (const std::string& unit : UnitsOf(mask)) {
        array.append(unit);
    }
}

std::set<std::string> PackageManager::getServiceSetFromString(const char* services)
{
    std::set<std::string> units;
    for (const std::string& item : ItemsOf(services)) {
        // Two short names stand for the database unit. Other names must match a dependable row or
        // are dropped: "pgsql nginx.service firewall" gives kPgsqlAdapterUnit and nginx.service.
        if (item == "pgsql" || item == "pgsql-adapter") {
            units.insert(kPgsqlAdapterUnit);
        } else if (IsServiceDependable(item)) {
            units.insert(item);
        }
    }
    return units;
}

// Gives service bits: "nginx.service sshd.service" becomes 0x40 | 0x1, which is 0x41.
unsigned int PackageManager::PMSExplodeServiceString(const char* services)
{
    return MaskOf(getServiceSetFromString(services));
}

std::map<std::string, std::string>
PackageManager::GetUnstartedSystemServiceStates(const std::set<std::string>& services)
{
    std::map<std::string, std::string> states;
    for (const std::string& unit : services) {
        // Names outside the table are skipped here too, so they never hold up a start.
        if (!IsServiceDependableAndControlledBySystem(unit)) {
            continue;
        }
        // The SSH shell is no unit that systemd could be asked about, so it has its own test and
        // is reported under the daemon's name. In a sorted set ssh-shell comes before
        // sshd.service, so if both are asked for and the daemon is down, the daemon's own state
        // word replaces this one.
        if (unit == kSshShell) {
            if (!IsSshShellRunning()) {
                states[kSshUnit] = UnstartedStateWord(kUnitInactive);
            }
        } else if (const char* word = UnstartedStateWord(QUORSystemdActiveStatusGet(unit))) {
            states[unit] = word;
        }
    }
    return states;
}

std::set<std::string> PackageManager::checkServiceStarted(std::set<std::string> services)
{
    std::set<std::string> unstarted;
    for (const auto& [unit, word] : GetUnstartedSystemServiceStates(services)) {
        unstarted.insert(unit);
    }
    return unstarted;
}

unsigned int PackageManager::checkServiceStarted(unsigned int mask)
{
    // With 0x2040, getty.target is skipped as wantable, so a stopped nginx.service gives 0x40.
    return MaskOf(checkServiceStarted(UnitsOf(mask)));
}

bool PackageManager::RestartServicesAction(unsigned int mask)
{
    Json::Value failed(Json::arrayValue);
    // One failure does not stop the others, so the caller gets the full list of what failed, by
    // short name.
    for (const Restart& restart : kRestarts) {
        if ((mask & restart.bit) && !restart.run()) {
            failed.append(restart.shortName);
        }
    }

    if (!failed.empty()) {
        // The firewall is reloaded only if nothing before it failed, which is why its bit is taken
        // out of the logged mask.
        PKG_LOG(LOG_ERR, "Failed to restart related service %ld",
                static_cast<long>(mask & ~kRestartFirewall));
    } else if ((mask & kRestartFirewall) && QUORFwRuleHup() < 0) {
        PKG_LOG(LOG_ERR, "Failed to reload firewall rules.");
        failed.append("firewall");
    } else {
        return true;
    }
    insertJsonParam("services", failed);
    setResult(kErrRestartServices);
    return false;
}

bool PackageManager::RestartServices(PKG_INSTALLATION_TYPE type, unsigned long long mask)
{
    if (type == kTypeNone) {
        return false;
    }
    // A mask of 0 asks for the package's own list, which differs between start or stop and the
    // other operations. If that is 0 as well, nothing is restarted and the result is true.
    if (mask == 0) {
        const PackageInfo& info = getPackageInfoData();
        mask = (type & (kTypeStart | kTypeStop)) ? info.startstop_restart_services
                                                 : info.instuninst_restart_services;
    }
    return RestartServicesAction(static_cast<unsigned int>(mask));
}

} // namespace QUORPackageTool
