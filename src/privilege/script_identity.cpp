/*
 * Chooses the account that a package's control script runs as and sets it on the runner. The
 * search goes from the package's tree to whoever could have changed its registry, then to the
 * privilege that counts for that writer. A migration ends it early with an environment variable;
 * otherwise an entry for the action decides, with the default identity behind it. A false return
 * means that the choice failed, and the runner may then be just as the caller passed it in.
 */
#include "quorpkg/privilege.h"

#include "privilege/privilege_support.h"
#include "quorpkg/dependency.h"
#include "quorpkg/files.h"
#include "quorpkg/package_info.h"
#include "util/json.h"
#include "util/log.h"

#include <quor/account.h>
#include <quor/process_runner.h>

#include <algorithm>
#include <sys/stat.h>

namespace QUORPackageTool::Privilege {

using namespace QUOR::PkgUtils;

namespace {

// Who runs a script that nobody may trust.
constexpr char kNobody[] = "nobody";

// An entry holds only what follows the package name: for an old package Foo, the entry "<2.0" is
// parsed as "Foo<2.0". One satisfied entry is enough, and an entry that is not a string is passed
// over.
bool ComesFromListedVersion(const Json::Value& migration, const PackageInfo& oldInfo)
{
    if (oldInfo.package.empty() || oldInfo.version.empty()) {
        return false;
    }
    const PackageBasicInfo old(oldInfo.package, oldInfo.version);
    for (const Json::Value& entry : util::IfArray(util::Member(migration, "from-versions"))) {
        if (const auto text = util::AsString(entry)) {
            PackageBasicInfo constraint;
            PMSExplodeDepPKGString((old.name + *text).c_str(), constraint);
            if (old.Satisfies(constraint)) {
                return true;
            }
        }
    }
    return false;
}

bool FileRuleApplies(const Json::Value& rule)
{
    if (!util::HasMember(rule, "path")) {
        return false;
    }
    const auto pattern = util::AsString(rule["path"]);
    std::vector<std::string> paths;
    if (!pattern || !QUORPackageCore::Glob(*pattern, paths)) {
        PKG_LOG(LOG_ERR, "Failed to do glob");
        return false;
    }
    std::set<uid_t> owners;
    for (const std::string& path : paths) {
        // stat follows links, so the owner is that of the target, and a dangling link counts as no
        // file.
        if (struct stat status{}; stat(path.c_str(), &status) == 0) {
            owners.insert(status.st_uid);
        }
    }
    // Without a file the rule fails whatever owner it names; with a file and no "owner" key,
    // existence alone decides.
    if (owners.empty() || !rule.isMember("owner")) {
        return !owners.empty();
    }
    const std::string owner = util::AsString(rule["owner"]).value_or("");
    uid_t uid = 0;
    // A failed lookup has to end here: uid starts as 0, which is root's, and could match files of
    // root below.
    if (QUORUserGetUGID(owner, &uid, nullptr) != 0) {
        PKG_LOG(LOG_ERR, "Failed to get owner ugid, owner=[%s]", owner.c_str());
        return false;
    }
    return owners.contains(uid);
}

// The action must be listed before anything else counts, and the file rules, which touch the disk,
// are tried only when the old version matches no entry.
bool IsMigrating(const Json::Value& privilege, const PackageInfo& oldInfo, const std::string& action)
{
    const Json::Value& migration = util::Member(privilege, "privilege-migration");
    const Json::Value& fileRules = util::IfArray(util::Member(migration, "on-file-exists"));
    return util::ArrayContains(util::Member(migration, "ctrl-script"), action) &&
           (ComesFromListedVersion(migration, oldInfo) ||
            std::any_of(fileRules.begin(), fileRules.end(), FileRuleApplies));
}

} // namespace

CtrlScriptWalker::CtrlScriptWalker(std::string action) : action_(std::move(action)) {}

CtrlScriptWalker::~CtrlScriptWalker() = default;

// The fields are checked before the action is compared, so a malformed entry is an error even if
// it belongs to another action. The first entry for the action settles the result; if its "run-as"
// translates to nothing, that is an error too, not a reason to look further.
int CtrlScriptWalker::walk(const Json::Value& entry)
{
    const Json::Value& action = util::Member(entry, "action");
    const Json::Value& runAs = util::Member(entry, "run-as");
    if (!action.isString() || !runAs.isString()) {
        QLIBC_SET_ERROR(CoreError::kBadField);
        return kError;
    }
    if (action.asString() != action_) {
        return kContinue;
    }
    identity_ = TranslateIdentity(runAs.asString());
    return identity_ == RUN_AS_NONE ? kError : kStop;
}

bool SetIdentityWithMigration(QUORUtils::ProcessRunner& runner, const PackageInfo& info,
                              const PackageInfo& oldInfo, const std::string& action, const std::string& dir)
{
    const std::string& pkg = info.package;
    const auto tree = LocateTree(pkg, dir);
    if (pkg.empty() || !tree) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    // The privilege speaks for the account that could have changed the registry, if there is one. Where
    // nobody can tell who could have, even a caller that goes on despite the failure must not run the script
    // as root.
    std::optional<QUORUser> writer;
    if (!FindRegistryWriter(tree->Dir(), writer)) {
        runner.setRuntimeIdentity(kNobody);
        return false;
    }
    Json::Value privilege;
    if (!GetPrivilegeOfWriter(*tree, writer, privilege)) {
        return false;
    }
    if (privilege.empty()) {
        return true;
    }
    // Returns before the "ctrl-script" entries are read, so during a migration neither they nor
    // the default touch the runner's identity.
    if (IsMigrating(privilege, oldInfo, action)) {
        runner.addEnv("QUORPKG_IS_PRIVLEGE_MIGRATION", "1");
        return true;
    }

    CtrlScriptWalker walker(action);
    if (!TraversePrivilege(privilege, "ctrl-script", walker)) {
        PKG_LOG_CORE(LOG_ERR, "Failed to traverse ctrl-script, pkg=[%s]", pkg.c_str());
        return false;
    }
    // The walker still holds RUN_AS_NONE when no entry named the action, and only then is the
    // default asked.
    const RUN_AS_IDENTITY identity =
        walker.GetIdentity() != RUN_AS_NONE ? walker.GetIdentity() : GetDefaultIdentity(privilege);
    if (identity == RUN_AS_NONE) {
        // A misspelt identity must not leave the script running as root.
        PKG_LOG(LOG_ERR, "Failed to load default run-as, pkg=[%s]", pkg.c_str());
        return false;
    }
    // For root nothing is set, and the runner keeps the identity it came with.
    if (identity != RUN_AS_ROOT) {
        runner.setRuntimeIdentity(ResolveUserName(privilege, pkg));
    }
    return true;
}

// With blank old info "from-versions" cannot match, so here only the file rules can make the run a
// migration.
bool SetIdentity(QUORUtils::ProcessRunner& runner, const std::string& pkg, const std::string& action,
                 const std::string& dir)
{
    PackageInfo info;
    info.package = pkg;
    return SetIdentityWithMigration(runner, info, PackageInfo(), action, dir);
}

} // namespace QUORPackageTool::Privilege
