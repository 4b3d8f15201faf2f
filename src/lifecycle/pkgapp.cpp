/*
 * Writes and clears the privilege rules for a package's applications, and keeps each application's
 * name with one package. The grants come from the config files in the installed payload, so the
 * payload must be in place before they are set up; they go to the administrators either as groups
 * or one by one. Claiming settles whose the names are, and a release gives a name back only when
 * no rule is left under it, so a rule that outlives the package still has its owner on record.
 */
#include "lifecycle/pkgapp.h"

#include "quorpkg/install.h"
#include "quorpkg/string_tools.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "workers/shared_names.h"

#include <quor/account.h>
#include <quor/app_privilege.h>
#include <quor/directory.h>

#include <algorithm>
#include <iterator>
#include <set>

namespace QUORPackageTool {
namespace {

constexpr char kAdministrators[] = "administrators";
// The system's group of guests, whom an install denies the package's applications.
constexpr char kGuests[] = "QuorvaneGuests";

struct Grant {
    std::string app;
    bool beyondLocal; // also for the administrators of the directory and the domain
};

// `list` alone decides what is granted; `toGroups` only picks the way for an application that is
// also in the list.
struct AppGrants {
    std::vector<Grant> list;
    std::set<std::string> toGroups;
};

// An entry whose scope is neither "all" nor "local" adds nothing. For example, "local" with
// `advanceGrantPrivilege` true and no `configablePrivilege` gives a list entry with `beyondLocal`
// false and a name in `toGroups`: one rule, for the local administrators' group.
void AddGrant(const std::string& app, const Json::Value& entry, AppGrants& grants)
{
    const std::string scope = util::StringMember(entry, "grantPrivilege");
    if (scope != "all" && scope != "local") {
        return;
    }
    // A missing key and a value that is no boolean both take the fallback.
    const auto flag = [&entry](const char* key, bool fallback) {
        return util::HasMember(entry, key) ? util::AsBool(entry[key]).value_or(fallback) : fallback;
    };
    if (flag("configablePrivilege", true)) {
        grants.list.push_back({app, scope == "all"});
    }
    if (flag("advanceGrantPrivilege", false)) {
        grants.toGroups.insert(app);
    }
}

// A config that cannot be read or parsed costs only its own folder's grants; the other folders are
// still read. `info.extra` must be filled in by the caller.
AppGrants ReadGrants(const PackageInfo& info)
{
    const std::vector<std::string> declared = PMSExplodeString(info.qvxappname, " ");
    const std::string target = PackagePaths::Installed(info.package).Target() + "/";
    AppGrants grants;
    for (const auto& [uiName, dir] : info.extra->ui_dirs) {
        // The package's account owns its payload, so a link there must not lead root out of it.
        const std::optional<std::string> text =
            util::ReadFileWithin(target, target + dir + "/config", kPackageFileLimit);
        const auto config = text ? util::ParseJson(*text) : std::nullopt;
        if (!config) {
            PKG_LOG(LOG_ERR, "Failed to load ui config, pkg=[%s] path=[%s]", info.package.c_str(),
                    dir.c_str());
            continue;
        }
        // Applications sit two levels down: in {"x": {"App1": {...}}} the outer key is ignored and
        // "App1" is the application.
        for (const Json::Value& entries : util::IfObject(*config)) {
            for (const std::string& app : util::IfObject(entries).getMemberNames()) {
                // The payload's config can ask only for applications that the package itself
                // declares, not for another package's.
                if (std::ranges::count(declared, app) > 0) {
                    AddGrant(app, entries[app], grants);
                }
            }
        }
    }
    return grants;
}

// The two built-in names are turned away in any case of letters, so "Admin" gets no rule of its
// own either.
bool TakesOwnGrant(const std::string& user)
{
    return !user.empty() && !util::EqualsIgnoreCase(user, "admin") &&
           !util::EqualsIgnoreCase(user, "QuorvaneCMS");
}

void GrantToAdministratorGroups(const Grant& grant)
{
    QLIBAppPrivGroupAddOne(kAdministrators, grant.app);
    if (!grant.beyondLocal) {
        return;
    }
    // The directory's group is named with the login suffix: "corp" gives "administrators@corp".
    if (QUORLDAPIsBinded()) {
        std::string suffix;
        if (QUORLDAPLoginSuffixGet(suffix) < 0) {
            return;
        }
        QLIBAppPrivGroupAddOne(kAdministrators + ("@" + suffix), grant.app);
    }
    std::vector<std::string> groups;
    if (QUORWinsIsJoined() && QUORGroupDomainAdminListGet(groups) >= 0) {
        for (const std::string& group : groups) {
            if (!group.empty()) {
                QLIBAppPrivGroupAddOne(group, grant.app);
            }
        }
    }
}

// The rules go to those who are members at this moment; one who joins the group later gets none
// from here.
void GrantToEachAdministrator(const std::string& app)
{
    std::vector<std::string> members;
    if (QUORGroupListMember(kAdministrators, members) < 0) {
        PKG_LOG(LOG_ERR, "QUORGroupListMember(%s) failed, quorerr=0x%04X\n", kAdministrators, QLIBCErrGet());
        return;
    }
    for (const std::string& member : members) {
        if (TakesOwnGrant(member)) {
            QLIBAppPrivUserAddOne(member, app);
        }
    }
}

} // namespace

void SetupPackageAppPrivilege(const std::string& user, const PackageInfo& info)
{
    const AppGrants grants = ReadGrants(info);
    // The given user gets a rule of their own even for applications that are granted to groups
    // below, but only as an administrator.
    if (!grants.list.empty() && TakesOwnGrant(user) && QLIBGroupIsAdminGroupMem(user)) {
        for (const Grant& grant : grants.list) {
            QLIBAppPrivUserAddOne(user, grant.app);
        }
    }
    for (const Grant& grant : grants.list) {
        if (grants.toGroups.contains(grant.app)) {
            GrantToAdministratorGroups(grant);
        } else {
            GrantToEachAdministrator(grant.app);
        }
    }
}

// True also when there is nothing to deny, as the group does not exist or is not a reserved one.
// False when the lookup fails for another reason or a denial could not be written.
bool DenyGroupAccess(const std::string& group, const PackageInfo& info)
{
    QUORGroup record;
    if (QUORGroupGet(group, record) < 0) {
        if (QLIBCErrGet() == CoreError::kNoSuchGroup) {
            return true;
        }
        PKG_LOG_CORE(LOG_ERR, "Failed to check existence of group '%s'", group.c_str());
        return false;
    }
    if (!QUORGroupIsReserved(group, record.gid)) {
        return true;
    }

    bool denied = true;
    // One failure does not stop the rest: each application is still tried, so as few as possible
    // stay open to the group.
    for (const std::string& app : PMSExplodeString(info.qvxappname, " ")) {
        if (QLIBAppPrivGroupDenyOne(group, app) < 0) {
            PKG_LOG_CORE_TIGHT(LOG_ERR, "QLIBAppPrivGroupDenyOne failed for %s", app.c_str());
            denied = false;
        }
    }
    return denied;
}

// The privilege database keeps its rules by application, and the gate of shared names records whose each
// application is: the package's default rules, and what its install writes, are made under that name.
std::optional<std::string> ClaimApplications(const PackageInfo& info, const PackageInfo* earlier)
{
    namespace SharedNames = Resource::SharedNames;
    // Returns nothing once all the names are claimed, else the name of an application that stood
    // in the way. `earlier` is null when no version is there to take names over from.
    const std::vector<std::string> apps = PMSExplodeString(info.qvxappname, " ");
    const std::vector<std::string> named =
        earlier ? PMSExplodeString(earlier->qvxappname, " ") : std::vector<std::string>();
    for (const std::string& app : apps) {
        const auto name = SharedNames::Encode(SharedNames::kAppPrivRule, info.package, app);
        // Its rules are the ones that the installed version's install wrote.
        if (name && std::ranges::count(named, app) > 0 &&
            !SharedNames::Holds(SharedNames::kAppPrivRule, info.package, app) &&
            !SharedNames::HeldByOther(SharedNames::kAppPrivRule, info.package, app)) {
            SharedNames::Adopt(SharedNames::kAppPrivRule, info.package, app, *name);
        }
    }
    // A name that another package holds was not adopted above, so it is refused here.
    if (SharedNames::ClaimEach(SharedNames::kAppPrivRule, info.package, apps)) {
        return std::nullopt;
    }
    // Each alone, to name the one refused; none of them stays claimed.
    for (const std::string& app : apps) {
        // With A already held, B free and C another package's: A is skipped and stays held, B is
        // claimed and let go again, and C is returned.
        if (SharedNames::Holds(SharedNames::kAppPrivRule, info.package, app)) {
            continue;
        }
        if (!SharedNames::Claim(SharedNames::kAppPrivRule, info.package, app)) {
            return app;
        }
        SharedNames::Release(SharedNames::kAppPrivRule, info.package, app);
    }
    // Each claim worked alone although the claim of all failed; the caller must still see a
    // failure, so the first name stands for them.
    return apps.front();
}

std::vector<std::string> HeldApplications(const std::string& package, const std::vector<std::string>& apps)
{
    std::vector<std::string> held;
    std::ranges::copy_if(apps, std::back_inserter(held), [&package](const std::string& app) {
        return Resource::SharedNames::Holds(Resource::SharedNames::kAppPrivRule, package, app);
    });
    return held;
}

// A name is released only after its guests' rule is gone and no other rule remains; each
// application is judged by itself.
void ReleaseApplications(const std::string& package, const std::vector<std::string>& apps)
{
    for (const std::string& app : apps) {
        QLIBAppPrivRule denial;
        denial.type = QLIBAppPrivRule::kGroup;
        denial.appName = app;
        denial.addresses = {"0.0.0.0"};
        denial.name = kGuests;
        denial.allow = false;
        // This goes before the listing, which would otherwise find the denial itself and keep the
        // name for good. If it cannot be deleted, the name stays claimed.
        if (QLIBAppPrivRuleDeleteOne(denial) < 0) {
            PKG_LOG_CORE_TIGHT(LOG_ERR, "Failed to delete the guests' rule for %s", app.c_str());
            continue;
        }
        // The grants to the administrators outlive the package, as the administrator may have changed them
        // since: the application stays the package's, for its next install, and no other package's.
        std::vector<QLIBAppPrivRule> left;
        // A list that cannot be read counts as one with rules in it, so in doubt the name stays
        // with the package.
        if (QLIBAppPrivRuleListByApp(app, left) < 0 || !left.empty()) {
            PKG_LOG(LOG_INFO, "Kept %s as the application of %s, whose rules stay", app.c_str(),
                    package.c_str());
            continue;
        }
        Resource::SharedNames::Release(Resource::SharedNames::kAppPrivRule, package, app);
    }
}

} // namespace QUORPackageTool
