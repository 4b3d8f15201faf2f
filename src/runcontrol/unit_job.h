#pragma once

#include "quorpkg/units.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace QUORPackageTool::Service {

enum class UnitJob {
    kStart,
    kStop
};

using JobDeadline = std::chrono::steady_clock::time_point;

/// An hour from now, or the deadline of the WholeJobDeadline that lives on this thread: the most that a whole
/// start or stop of a package waits for systemd, however many units it takes. A process of the package may
/// ask systemd for more time without end.
JobDeadline NextJobDeadline();

/// While one lives on a thread, NextJobDeadline gives the deadline of the first that began there: an
/// operation that holds one waits no longer than that for all the units that it, and each start, stop or
/// batch within it, starts, stops or takes over, rather than for an hour for each.
class WholeJobDeadline {
public:
    WholeJobDeadline();
    WholeJobDeadline(const WholeJobDeadline&) = delete;
    WholeJobDeadline& operator=(const WholeJobDeadline&) = delete;
    ~WholeJobDeadline();

private:
    bool outermost_;
};

/// Has systemd start or stop all these units of a package at once, a few dozen at a time, and waits for them
/// together: for each no longer than the unit's own limit for that, and for none past `deadline`. A job that
/// runs longer is cancelled and what its unit runs is killed. False, with the core error set, when a job
/// failed or was ended so.
bool RunUnitJobs(const std::vector<std::string>& units, UnitJob job, JobDeadline deadline);

/// The same for one unit, by NextJobDeadline.
bool RunUnitJob(const std::string& unit, UnitJob job);

/// Where systemd knows each of these units from, asked once for all of them: the file that it loads for the
/// name, or the unit that the name is an alias of, and the folders of its drop-ins, in any folder of units
/// that systemd reads. Units that systemd knows nothing of are not in the map. Nothing (logged) when systemd
/// gave no answer.
std::optional<std::map<std::string, std::vector<std::string>>>
WhereUnitsStand(const std::vector<std::string>& units);

/// While one lives on a thread, a connection to systemd's own socket, made as it began where systemd runs,
/// waits there for the next child that the workers run in: systemd takes a connection up (a millisecond or
/// two) while the operation goes on, rather than while that child waits. The child asks over it first; one
/// that systemd has let go of, or that waited too long, gives way to a new connection.
class ConnectionAhead {
public:
    ConnectionAhead();
    ConnectionAhead(const ConnectionAhead&) = delete;
    ConnectionAhead& operator=(const ConnectionAhead&) = delete;
    ~ConnectionAhead();

private:
    bool outermost_;
};

/// At the fork of the workers' child, in each process: the connection that waits is the child's alone, so
/// the parent closes its copy and makes the next one for its next child.
void HandConnectionToChild(bool inChild);

/// What stands in the folder of the packages' units, name by name, as far as a change matters to systemd;
/// with a connection to systemd, where it runs, that MustReloadSince asks over.
struct UnitFolderState {
    std::map<std::string, std::string> entries;
    std::shared_ptr<sd_bus> systemd;
};
UnitFolderState UnitFolderNow();

/// Whether systemd must reload to see what came, changed or went in that folder since `before`: whether it
/// has loaded a unit of such a file or drop-in. systemd reads a unit that it has not loaded, or found
/// nowhere, when it is next asked for it. A template or a drop-in of many units counts as loaded, and so does
/// every unit when systemd cannot be asked.
bool MustReloadSince(const UnitFolderState& before);

/// Why QUORSystemdDaemonReload failed, as a cause: the runtime folder of systemd's that lacks the room which
/// a reload needs, with the errno, or that systemd itself refused it.
std::string DaemonReloadFailure();

/// ImportUnitEnv, which on failure says in `cause` which file could not be read and why.
bool ImportUnitEnv(const std::string& package, PKG_INSTALLATION_TYPE& type, std::string& language,
                   std::string& user, QUORPackageOperation::OperationContext& context, bool withTrace,
                   std::string& cause);

} // namespace QUORPackageTool::Service
