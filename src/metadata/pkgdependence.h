#pragma once

#include "quorpkg/dependency.h"
#include "quorpkg/package_info.h"

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

namespace QUORPackageTool {

/// What versions and the names of UI folders are made of, whatever the host's locale.
inline bool IsNameCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '.' || c == '-';
}

/// PMSLoadDepConfFile for a file of a package's tree at `root`, which no link of the file leads out of.
/// -1 also for a file over kDependencyFileLimit bytes or kDependencySectionLimit sections.
int LoadDependencyFile(const std::string& root, const std::string& path, DepPkgVector& out);

/// Whether a package may have the name: a constraint that does not parse is read as a package of its whole
/// text, which none has.
bool IsPackageName(const std::string& name);

/// The names along a cycle of install dependencies among the packages, each depending on the next and the
/// last on the first; empty when there is none.
std::vector<std::string> DependencyCycle(const std::vector<PackageInfo>& pkgs);
/// The same for a cycle through the candidate and the installed packages, the candidate first.
std::vector<std::string> DependencyCycleWith(const PackageInfo& candidate, PackageManager& manager);
/// "a cycle between a, b and c", of packages that each depend on the next, the last on the first.
std::string DescribeCycle(const std::vector<std::string>& cycle);

/// Whether one of the constraints names the package and admits its version.
bool matchesAnyConstraint(const PackageBasicInfo& pkg, const DepPkgVector& constraints);

/// Adds one constraint to an object of the form that DepPkgVector::toJSON writes.
void WriteConstraint(const PackageBasicInfo& constraint, Json::Value& object);

/// 1 when the running OS is newer than the given version, -1 when it is older; 0 also for a version of zeros.
int compareOSVersion(const OSVersionTriple& version, int smallFix);

// The comparisons of versions and OS names that the unit builds on.
/// Whether "a `op` b" holds for two package versions, compared as `flag` says. An empty version equals every
/// version.
bool compareVersionString(const std::string& a, const std::string& b, PKG_VERSION_COMPOP op,
                          PKG_COMPARE_FLAG flag);
/// Splits 1.2.3-0045 into "1.2.3" and 45; a version without a dot is a build number alone.
void splitVersionBuild(const std::string& version, std::string& dotted, int& build);
/// A number of the OS's version file; 0 when it cannot be read.
int getOSVersionKey(const char* key);
/// 1 when the running OS is newer than the given version, -1 when it is older; 0 also for a version of zeros.
int compareOSVersion(int major, int minor, int build, int smallFix);
/// Whether the running OS is a release build. One that cannot tell counts as such.
bool isGMBuildPhase();
/// Whether a package status is neither "stop" nor "running".
bool isAbnormalStatus(const std::string& status);
/// {"package", "version", "beta"} of a server-list entry.
Json::Value getPackageBriefJson(const Json::Value& entry);

/// Whether `osList` contains the name of the running OS.
bool checkOSAvailable(const std::string& osList);

/// The filtered list of the official store, or of the other sources.
bool FetchServerList(bool official, bool force, const std::string& language, Json::Value& list);
/// The same as records by name. The other sources' betas count as stable, where there is no stable entry.
bool loadServerPackageMaps(bool official, const char* language, std::map<std::string, PackageInfo>& stable,
                           std::map<std::string, PackageInfo>& beta);

} // namespace QUORPackageTool
