#pragma once

#include "quorpkg/export.h"

#include <string>

/// Each hook runs the plug-ins that are registered with the operating system for one moment in a package's
/// life, and is true when they ran. An upgrade counts as an uninstall followed by an install.
/// @{
QUORPKG_API bool prePackageInstallPlugin(const std::string& name, const std::string& version);
QUORPKG_API bool postPackageInstallPlugin(const std::string& name, const std::string& version);
QUORPKG_API bool prePackageUninstallPlugin(const std::string& name, const std::string& version);
QUORPKG_API bool postPackageUninstallPlugin(const std::string& name, const std::string& version);
QUORPKG_API bool prePackageStartPlugin(const std::string& name, const std::string& version);
QUORPKG_API bool postPackageStartPlugin(const std::string& name, const std::string& version);
QUORPKG_API bool prePackageStopPlugin(const std::string& name, const std::string& version);
QUORPKG_API bool postPackageStopPlugin(const std::string& name, const std::string& version);
/// @}
