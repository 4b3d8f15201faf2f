/*
 * Installs a package's systemd user units into the home of the package's own account and ties that
 * account's service manager to the package. The timing that the action reports selects the work:
 * after installation the unit files and the slice drop-in are put in place, and at enabling the
 * account is made to linger. Release mirrors this at disabling and after uninstallation, and
 * Rollback goes through Release. Nothing is written to the package's record, so undoing derives
 * its targets again from the package name and the account.
 */
#include "quorpkg/workers/systemd_user_unit.h"

#include "runcontrol/unit_file.h"
#include "runcontrol/unit_names.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "workers/shared_names.h"
#include "workers/worker_support.h"

#include <quor/account.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>

namespace QUORPackageTool::Resource {

using namespace QUOR::PkgUtils;
using util::UniqueFd;

namespace {

// Only the owner can read or write an installed unit, and the owner is the package's account.
constexpr mode_t kUnitMode = 0600;

// By file name.
using UserUnits = std::map<std::string, UniqueFd>;

// The package may own its conf folder, and a link in there must not have root hand it a foreign file.
bool OpenUserUnits(const PackagePaths& tree, UserUnits& units)
{
    const std::string folder = tree.File("conf/systemd");
    const auto names = util::ListDirectory(folder);
    if (!names) {
        // A package without this folder has no user units, which is success with an empty map. The
        // test reads errno, so no other call may come between it and the listing.
        if (errno == ENOENT) {
            return true;
        }
        PKG_LOG(LOG_ERR, "Failed to iterate user units, reason=[%s]", std::strerror(errno));
        return false;
    }
    for (const std::string& name : *names) {
        const auto path =
            name.starts_with("pkguser-") ? util::RealPath(tree.File("conf/systemd/" + name)) : std::nullopt;
        // Entries without the "pkguser-" prefix, links that do not resolve and anything that is no
        // real file are passed over without a log line.
        if (!path || !util::IsRealFile(*path)) {
            continue;
        }
        UniqueFd unit = util::OpenRegularFile(*path);
        // The check is made on the open descriptor and not on the path, so swapping the file
        // afterwards does not change what was checked. The descriptor is then kept in the map for
        // the copy.
        if (!unit || util::IsOpenWithin(tree.Dir(), unit.Get()) ||
            util::IsOpenWithin(tree.Target(), unit.Get())) {
            // One that could not be opened fails when its turn comes.
            units.emplace(name, std::move(unit));
        } else {
            PKG_LOG(LOG_WARNING, "User unit lies outside the package, ignore it, unit=[%s]", name.c_str());
        }
    }
    return true;
}

// The link to the home folder is root's. All below it is the package's, so no link there is followed.
UniqueFd OpenHome(const PackagePaths& tree)
{
    return UniqueFd(open(tree.Home().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd MakeUnitFolder(const PackagePaths& tree, uid_t uid, gid_t gid)
{
    UniqueFd folder = OpenHome(tree);
    for (const char* name : {".config", "systemd", "user"}) {
        // Each pass works relative to the folder opened by the pass before, ending at
        // .config/systemd/user. A failed step leaves the descriptor empty, which is tested once
        // after the loop.
        folder = util::MakeDirectoryAt(folder.Get(), name, uid, gid, 0755);
    }
    if (!folder) {
        QLIBC_SET_ERROR(CoreError::kMkdirFailed);
    }
    return folder;
}

void RemoveUnitFolder(const PackagePaths& tree)
{
    UniqueFd folder = OpenHome(tree);
    for (const char* name : {".config", "systemd"}) {
        folder = util::OpenDirectoryAt(folder.Get(), name);
    }
    // Where a folder on the way is missing there is nothing to remove. Otherwise the whole "user"
    // folder goes, while .config and .config/systemd stay.
    if (folder) {
        util::RemoveTreeAt(folder.Get(), "user");
    }
}

bool GetOwner(const PrivilegeConfig& privilege, uid_t& uid, gid_t& gid)
{
    if (QUORUserGetUGID(privilege.GetUserName(), &uid, &gid) != 0) {
        PKG_LOG(LOG_ERR, "Failed to get owner ugid");
        return false;
    }
    // This lookup comes second because it overwrites the gid from the user lookup with that of the
    // configured group.
    if (QUORGroupGetGID(privilege.GetGroupName(), &gid) != 0) {
        PKG_LOG(LOG_ERR, "Failed to get group gid");
        return false;
    }
    return true;
}

// The text in failedStep completes the log message after "Failed to".
bool HasOwnUser(const ActionInfo& info, const char* failedStep)
{
    if (!info.GetPrivilegeConfig().IsSupport()) {
        PKG_LOG(LOG_ERR, "Failed to %s, the package should support privilege config, pkg=[%s]", failedStep,
                info.GetPkgName().c_str());
        return false;
    }
    return true;
}

// The drop-in of the unit that runs the account's service manager, by the account's number.
std::optional<std::string> ManagerDropIn(const PrivilegeConfig& privilege)
{
    uid_t uid = 0;
    if (QUORUserGetUGID(privilege.GetUserName(), &uid, nullptr) != 0) {
        PKG_LOG(LOG_ERR, "Failed to get owner ugid");
        return std::nullopt;
    }
    return "user@" + std::to_string(uid) + ".service.d/slice.conf";
}

// The account's service manager runs what the package gives it, so it runs in the package's slice, and goes
// with the package's stop, as every process of the package does. The install's reload of systemd reads it.
bool PlaceManagerInSlice(const ActionInfo& info)
{
    const std::string& pkg = info.GetPkgName();
    const auto item = ManagerDropIn(info.GetPrivilegeConfig());
    // The package name becomes part of the slice name written below, so it is checked before
    // anything is claimed or written.
    if (!item || Service::IsSliceReserved(pkg) || !Service::IsUnitSafeName(pkg)) {
        PKG_LOG(LOG_ERR, "Failed to place the user's service manager in the package's slice, pkg=[%s]",
                pkg.c_str());
        return false;
    }
    const auto name = SharedNames::Claim(SharedNames::kUserManagerSlice, pkg, *item);
    const std::string folder = util::DirName(name ? name->Path() : std::string());
    // The order matters: without a claimed name the folder is empty text and must not be created,
    // and the folder has to exist before the file is written.
    if (!name || !TryMakeSystemFolder(folder) ||
        !Service::WriteUnitFile(name->Path(), "[Service]\nSlice=" + Service::PackageSliceName(pkg) + "\n")) {
        PKG_LOG_CORE(LOG_ERR, "Failed to place the user's service manager in the package's slice, pkg=[%s]",
                     pkg.c_str());
        return false;
    }
    return true;
}

void ReleaseManagerSlice(const ActionInfo& info)
{
    // The item is derived from the account's uid again, so the account must still exist when this
    // runs.
    if (const auto item = ManagerDropIn(info.GetPrivilegeConfig())) {
        SharedNames::Release(SharedNames::kUserManagerSlice, info.GetPkgName(), *item);
    }
}

bool Deploy(const ActionInfo& info)
{
    const std::string& pkg = info.GetPkgName();
    const auto tree = PackagePaths::Installed(pkg);
    UserUnits units;
    // The slice comes last, so that a failure of the earlier checks leaves no name claimed. It is
    // placed even for a package that brings no units.
    if (!HasOwnUser(info, "delpoy user unit") || !OpenUserUnits(tree, units) || !PlaceManagerInSlice(info)) {
        return false;
    }
    if (units.empty()) {
        return true;
    }
    uid_t uid = 0;
    gid_t gid = 0;
    if (!GetOwner(info.GetPrivilegeConfig(), uid, gid)) {
        return false;
    }
    const UniqueFd folder = MakeUnitFolder(tree, uid, gid);
    if (!folder) {
        PKG_LOG_CORE(LOG_ERR, "Failed to mkdir for user unit, pkg=[%s]", pkg.c_str());
        return false;
    }
    for (const auto& [name, unit] : units) {
        // Source and destination folder are both reached through open descriptors, so the copy
        // uses the file and folder obtained above.
        const std::string destination = util::DescriptorPath(folder.Get()) + '/' + name;
        if (!InstallConfigFile(util::DescriptorPath(unit.Get()), destination, uid, gid, kUnitMode, true)) {
            PKG_LOG(LOG_ERR, "Failed to install user unit, pkg=[%s] unit=[%s]", pkg.c_str(), name.c_str());
            return false;
        }
    }
    return true;
}

// A lingering user has a service manager without being logged in.
bool SetLingering(const ActionInfo& info, bool on)
{
    const char* step = on ? "enable user service" : "disable user service";
    if (!HasOwnUser(info, step)) {
        return false;
    }
    const std::string& user = info.GetPrivilegeConfig().GetUserName();
    // A user name with a leading dash, such as "-x", would be read by loginctl as an option.
    if (user.starts_with('-') ||
        util::RunTool("/bin/loginctl", {on ? "enable-linger" : "disable-linger", user}) != 0) {
        PKG_LOG(LOG_ERR, "Failed to %s, pkg=[%s]", step, info.GetPkgName().c_str());
        return false;
    }
    return true;
}

} // namespace

int SystemdUserUnit::Acquire(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    switch (info.GetTiming()) {
    case TIMING_POSTINST:
        return WorkerResult(Deploy(info));
    case TIMING_ENABLE:
        return WorkerResult(SetLingering(info, true));
    default:
        return kWorkerFailed;
    }
}

int SystemdUserUnit::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    switch (info.GetTiming()) {
    case TIMING_DISABLE:
        return WorkerResult(SetLingering(info, false));
    case TIMING_POSTUNINST:
        // Neither step returns a result, so this timing reports kWorkerOk even when there was
        // nothing to remove.
        RemoveUnitFolder(PackagePaths::Installed(info.GetPkgName()));
        ReleaseManagerSlice(info);
        return kWorkerOk;
    default:
        return kWorkerFailed;
    }
}

SystemdUserUnit::~SystemdUserUnit() = default;

int SystemdUserUnit::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                              WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
