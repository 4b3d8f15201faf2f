#pragma once

#include <json/forwards.h>

#include <string>

namespace QUORPackageTool::Resource {

/// The resource that every package has.
inline constexpr char kSystemdUnitId[] = "systemd-unit";

/// Holds one file for each package that provides plug-in workers, and the list of those packages.
inline constexpr char kProviderDir[] = "/usr/local/share/quorpkg";
inline constexpr char kProviderListFile[] = "/usr/local/share/quorpkg/global";

inline std::string ProviderFile(const std::string& provider)
{
    return kProviderDir + ('/' + provider);
}

/// ReadJsonFile for which a missing file is an empty object. So is the value after a failure.
bool ReadOptionalJsonFile(const std::string& path, Json::Value& value);

/// Reads the list of providers, which may be missing and need not have "providers". False (0x4000) when it
/// has another shape.
bool ReadProviderList(Json::Value& list);

} // namespace QUORPackageTool::Resource
