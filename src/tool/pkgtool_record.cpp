/*
 * Turns one JSON object that describes a package into a PackageInfo, and gives access to fields of
 * its `extra` part. Plain members are copied by way of two tables, and a wrong type among them
 * ends the mapping before services and dependencies are looked at. The getters below return by
 * value, so changing what they give leaves the record as it was.
 */
#include "quorpkg/package_info.h"

#include "quorpkg/dependency.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/privilege.h"
#include "util/json.h"
#include "util/log.h"

namespace QUORPackageTool {
namespace {

// Pairs a JSON key with the member that it fills, so that another text needs only a row here. Key
// and member may differ in name, as "dname" and `displayname` do.
constexpr std::pair<const char*, std::string PackageInfo::*> kTexts[] = {
    {"package", &PackageInfo::package},
    {"version", &PackageInfo::version},
    {"dname", &PackageInfo::displayname},
    {"desc", &PackageInfo::description},
    {"maintainer", &PackageInfo::maintainer},
    {"maintainer_url", &PackageInfo::maintainer_url},
    {"distributor", &PackageInfo::distributor},
    {"distributor_url", &PackageInfo::distributor_url},
    {"link", &PackageInfo::link},
    {"md5", &PackageInfo::md5},
};

// The same pairing for members that are read as booleans.
constexpr std::pair<const char*, bool PackageInfo::*> kFlags[] = {
    {"silent_install", &PackageInfo::silent_install},
    {"silent_upgrade", &PackageInfo::silent_upgrade},
    {"silent_uninstall", &PackageInfo::silent_uninstall},
    {"beta", &PackageInfo::beta},
};

// False when one of the members cannot be converted.
bool MapScalars(const Json::Value& entry, PackageInfo& info)
{
    // Goes false at the first member that fails and stays so, yet the remaining members are still
    // read. The caller's error message relies on this, as it names the package even when a later
    // member was the bad one.
    bool converted = true;
    // Unwraps a conversion; a failed one notes the failure and leaves the member with an empty or
    // zero value.
    const auto valueOf = [&converted]<typename T>(std::optional<T> value) {
        converted = converted && value;
        return std::move(value).value_or(T{});
    };
    for (const auto& [key, member] : kTexts) {
        // `entry` is const, so looking up a key that is absent yields a JSON null and adds nothing
        // to the caller's object.
        info.*member = valueOf(util::AsString(entry[key]));
    }
    for (const auto& [key, member] : kFlags) {
        info.*member = valueOf(util::AsBool(entry[key]));
    }
    info.size = valueOf(util::AsUInt64(entry["size"]));
    info.type = static_cast<std::uint32_t>(valueOf(util::AsUInt64(entry["type"])));
    // An absent key counts as "yes". Any other text, "no" or "YES" alike, turns the flag off.
    info.extra->ctl_install = valueOf(util::AsString(entry.get("ctl_install", "yes"))) == "yes";
    return converted;
}

// An empty text names no package, as in an INFO file.
void MapExpressions(const Json::Value& list, DepPkgVector& out)
{
    // A member that is not a string is passed over here, where a scalar of the wrong type fails
    // the whole mapping.
    if (list.isString() && !list.asString().empty()) {
        PMSExplodeDepPKGString(list.asString().c_str(), out);
    }
}

// The JSON form of a dependency file holds over the expressions, as the file does in a package.
void MapDependencies(const Json::Value& entry, const char* fileKey, const char* listKey, DepPkgVector& out)
{
    // Presence alone decides: when the file's key is there, even with a null value, the
    // expressions under `listKey` are not read.
    if (entry.isMember(fileKey)) {
        PMSParseDepJSON(entry[fileKey], out);
    } else {
        MapExpressions(entry[listKey], out);
    }
}

} // namespace

// Gives false for something that is no object, with `info` untouched, or for a scalar of the wrong
// type, with `info` partly filled; a caller should then discard the record.
bool PMSMapJsonToPackageInfo(const Json::Value& entry, PackageInfo& info)
{
    // Must come first, since jsoncpp does not allow a lookup by key in an array or a scalar.
    if (!entry.isObject()) {
        PKG_LOG(LOG_ERR, "Format Error: jsData is not json object");
        return false;
    }
    if (!MapScalars(entry, info)) {
        PKG_LOG(LOG_ERR, "Format Error: a member has the wrong type, pkg=[%s]", info.package.c_str());
        return false;
    }
    // The one string is kept in two forms, a list and a set, that have to agree, so both are
    // filled together. Without the key both stay as they were.
    if (entry["depsers"].isString()) {
        const std::string services = entry["depsers"].asString();
        info.install_dep_services = PackageManager::PMSExplodeServiceString(services.c_str());
        info.extra->install_dep_service_set = PackageManager::getServiceSetFromString(services.c_str());
    }
    MapDependencies(entry, "conf_conxpkgs", "conflictpkgs", info.install_conflict_packages);
    MapDependencies(entry, "conf_deppkgs", "deppkgs", info.install_dep_packages);
    // These three relations are read as expressions only; they have no counterpart to the conf_
    // keys.
    MapExpressions(entry["breakpkgs"], info.extra->install_break_packages);
    MapExpressions(entry["replacepkgs"], info.extra->install_replace_packages);
    MapExpressions(entry["replaceforcepkgs"], info.extra->install_replace_force_packages);
    return true;
}

// The mapping above does not set the OS version limits, so a record filled by it alone still has
// the values that it began with.
OSVersionTriple PMSGetOSMinVer(PackageInfo& info)
{
    return info.extra->os_min_ver;
}

OSVersionTriple PMSGetOSMaxVer(PackageInfo& info)
{
    return info.extra->os_max_ver;
}

int PMSGetOSMinVerNano(PackageInfo& info)
{
    return info.extra->os_min_ver_nano;
}

int PMSGetOSMaxVerNano(PackageInfo& info)
{
    return info.extra->os_max_ver_nano;
}

bool PMSGetCtlUninstall(const PackageInfo& info)
{
    return info.extra->ctl_uninstall;
}

bool PMSGetSupportMove(const PackageInfo& info)
{
    return info.extra->support_move;
}

bool PMSGetIntallOnColdStorage(const PackageInfo& info)
{
    return info.extra->install_on_cold_storage;
}

std::string PMSGetAppLaunchName(const PackageInfo& info)
{
    return info.extra->qvxapplaunchname;
}

DepPkgVector PMSGetBreakPkgs(const PackageInfo& info)
{
    return info.extra->install_break_packages;
}

DepPkgVector PMSGetReplacePkgs(const PackageInfo& info)
{
    return info.extra->install_replace_packages;
}

DepPkgVector PMSGetReplaceForcePkgs(const PackageInfo& info)
{
    return info.extra->install_replace_force_packages;
}

// PMSMapJsonToPackageInfo does not fill this list either, unlike those for break and replace.
DepPkgVector PMSGetProvidePkgs(const PackageInfo& info)
{
    return info.extra->install_provide_packages;
}

std::string PMSGetPkgUserName(const std::string& package)
{
    return Privilege::GetUserName(package, "");
}

} // namespace QUORPackageTool
