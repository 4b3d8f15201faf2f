#pragma once

#include <string>

// Control of systemd units by name. A name without a unit suffix ("nginx") means the service of that name.
// Every call refuses a name that systemd would not accept, and sets the core error when it fails.

enum UnitState : int {
    kUnitUnreadable = -1,
    kUnitInactive = 0, ///< Also a unit that does not exist.
    kUnitActive = 1,
    kUnitDeactivating = 2,
    kUnitActivating = 3,
    kUnitReloading = 4,
    kUnitFailed = 5,
};

enum UnitEnableState : int {
    kUnitEnableUnreadable = -1,
    kUnitDisabled = 0, ///< Also a unit that does not exist.
    kUnitEnabled = 1,
};

UnitState QUORSystemdActiveStatusGet(const std::string& unit);
UnitEnableState QUORSystemdEnableStatusGet(const std::string& unit);

/// These wait for the job and tell whether it succeeded. They forget the unit's earlier failures first, so
/// that its result is this job's. Stopping a unit that does not exist succeeds.
bool QUORSystemdStart(const std::string& unit);
bool QUORSystemdStop(const std::string& unit);
bool QUORSystemdRestart(const std::string& unit);

/// Waits for the reload, which fails for a unit that does not run. Any unit's commands may call it.
bool QUORSystemdReload(const std::string& unit);

/// Only asks for the reload. That succeeds for a unit that does not run, but not for one that does not exist.
bool QUORSystemdReloadNoBlock(const std::string& unit);
bool QUORCSystemdReloadNoBlock(const std::string& unit);

/// Decide whether the unit starts at the next boot.
bool QUORSystemdEnable(const std::string& unit);
bool QUORSystemdDisable(const std::string& unit);

/// The same without talking to systemd, which does not answer while its generators run.
bool QUORSystemdEnableInGenerator(const std::string& unit);
bool QUORSystemdDisableInGenerator(const std::string& unit);

/// Makes systemd read all unit files again, and waits until it has.
bool QUORSystemdDaemonReload();

/// Kills every process of the slice ("name.slice") and waits until they are gone. An empty or absent slice
/// succeeds, as does any without systemd.
bool QUORSystemdKillSlice(const std::string& slice);

/// While one lives, this thread's calls of QUORSystemdActiveStatusGet share a connection, which costs systemd
/// more than an answer does. It is for one walk over many units: systemd queues its signals for an idle one.
class QUORSystemdStatusSeries {
public:
    QUORSystemdStatusSeries();
    QUORSystemdStatusSeries(const QUORSystemdStatusSeries&) = delete;
    QUORSystemdStatusSeries& operator=(const QUORSystemdStatusSeries&) = delete;
    ~QUORSystemdStatusSeries();
};
