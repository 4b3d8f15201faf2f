/*
 * Drives the resource workers of one package through Resource::Acquire, Release and Update, and
 * runs SQL for checking what they did. The request and the workers' own records are JSON files in
 * the package's conf folder, keyed by resource type. The calls of one driver share info_ and
 * resp_, so a package's user and request must be in place before the first of them.
 */
#include "support/resources.h"

#include "quorpkg/events.h"
#include "quorpkg/modules.h"
#include "quorpkg/privilege.h"
#include "support/processes.h"
#include "util/path.h"

#include <quor/account.h>

#include <stdexcept>

namespace test {

using namespace QUORPackageTool;

namespace {

PKG_INSTALLATION_TYPE UsualKind(TIMING timing)
{
    switch (timing) {
    case TIMING_PREINST:
    case TIMING_POSTINST:
        return kTypeInstall;
    case TIMING_ENABLE:
    case TIMING_STARTUP:
        return kTypeStart;
    case TIMING_HALT:
    case TIMING_DISABLE:
        return kTypeStop;
    // Timings not listed count as part of an uninstall, so a test that means another operation
    // passes its Kind.
    default:
        return kTypeUninstall;
    }
}

// Reads the whole document and writes it back, so the members of other resource types stay.
void SetMember(const std::string& path, const std::string& key, const Json::Value& value)
{
    Json::Value document = ReadJson(path);
    document[key] = value;
    WriteJson(path, document);
}

} // namespace

ResourceDriver::ResourceDriver(const TestPackage& package, std::string id, const std::string& requestJson)
    : id_(std::move(id)), dir_(package.Place())
{
    const std::string name = info_.package = util::BaseName(dir_);
    const Json::Value privilege = ReadJson(dir_ + "/conf/privilege");
    // The request's workers may need the user, so it is made first. A package without
    // conf/privilege gets none.
    if (!privilege.empty() &&
        QUORLocalAccountUserPrepareForPkg(Privilege::ResolveUserName(privilege, name),
                                          Privilege::ResolveGroupName(privilege, name), dir_ + "/home") < 0) {
        throw std::runtime_error("cannot make the user of " + name);
    }
    SetRequest(J(requestJson));
}

// Writes nothing: the request and the user are taken as the package's placing left them.
ResourceDriver::ResourceDriver(const PlacedPackage& package, std::string id)
    : id_(std::move(id)), dir_("/var/packages/" + package.name)
{
    info_.package = package.name;
}

bool ResourceDriver::Acquire(TIMING timing, Kind kind)
{
    return Resource::Acquire(timing, info_, kind.value_or(UsualKind(timing)), resp_);
}

bool ResourceDriver::Release(TIMING timing, Kind kind)
{
    return Resource::Release(timing, info_, kind.value_or(UsualKind(timing)), resp_);
}

bool ResourceDriver::Update(const Json::Value& arguments)
{
    return Resource::Update(info_, id_, arguments, resp_);
}

void ResourceDriver::SetRequest(const Json::Value& request) const
{
    SetMember(dir_ + "/conf/resource", id_, request);
    // The library keeps the conf it has read, so without this the next operation would see the old
    // request.
    ForgetCachedConf();
}

void ResourceDriver::SetOwn(const Json::Value& own) const
{
    SetMember(dir_ + "/conf/resource.own", id_, own);
}

Json::Value ResourceDriver::Own() const
{
    return ReadJson(dir_ + "/conf/resource.own")[id_];
}

void ForgetCachedConf()
{
    QUORPackageCore::Modules::getPackageEventService().emit("pkg_unregistered", Json::objectValue);
}

// The quoted 'END' keeps the shell from expanding $ and backquotes in the statements, which must
// have no line that is just END. ON_ERROR_STOP makes psql fail at the first bad statement, so that
// Shell throws.
std::string Sql(const std::string& statements, const std::string& database)
{
    return Shell("psql -U postgres -qtA -v ON_ERROR_STOP=1 -d " + database + " <<'END'\n" + statements +
                 "\nEND");
}

// Two databases give "demo|demo other|postgres"; with none, the aggregate is null and the result
// empty.
std::string Databases()
{
    return Sql("SELECT string_agg(datname || '|' || pg_get_userbyid(datdba), ' ' ORDER BY datname) "
               "FROM pg_database WHERE NOT datistemplate AND datname <> 'postgres'");
}

} // namespace test
