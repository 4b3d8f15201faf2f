#pragma once

#include "quorpkg/package_info.h"

#include <map>
#include <string>

namespace QUORPackageTool {

/// What versions and the names of UI folders are made of, whatever the host's locale.
inline bool IsNameCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '.' || c == '-';
}

/// Whether one of the constraints names the package and admits its version.
bool matchesAnyConstraint(const PackageBasicInfo& pkg, const DepPkgVector& constraints);

/// Adds one constraint to an object of the form that DepPkgVector::toJSON writes.
void WriteConstraint(const PackageBasicInfo& constraint, Json::Value& object);

/// 1 when the running OS is newer than the given version, -1 when it is older; 0 also for a version of zeros.
int compareOSVersion(const OSVersionTriple& version, int smallFix);

/// The filtered list of the official store, or of the other sources.
bool FetchServerList(bool official, bool force, const std::string& language, Json::Value& list);
/// The same as records by name. The other sources' betas count as stable, where there is no stable entry.
bool loadServerPackageMaps(bool official, const char* language, std::map<std::string, PackageInfo>& stable,
                           std::map<std::string, PackageInfo>& beta);

} // namespace QUORPackageTool
