#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/export.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

// The systemd units of a package, and the file through which an operation talks to the process that its unit
// runs. None of these functions makes systemd read its unit files again.

namespace QUORPackageOperation {
class OperationContext;
}

namespace QUORPackageTool {
struct PackageInfo;
}

namespace QUORPackageTool::Service {

/// Where the generated units and the packages' own units lie.
inline constexpr const char* kLocalUnitDir = "/usr/local/lib/systemd/system";

/// Derives the service unit and the slice of one package.
class QUORPKG_API UnitGenerator {
public:
    /// An empty `dir` stands for the installed package.
    bool Init(const std::string& package, const std::string& dir);

    static std::string GetServicePath(const std::string& package);
    static std::string GetSlicePath(const std::string& package);
    static bool IsServicePathExists(const std::string& package);

    bool GetOriginalServiceConf(boost::property_tree::ptree& conf) const;
    bool GetOriginalSliceConf(boost::property_tree::ptree& conf) const;
    /// What the package's conf/systemd/override changes of them.
    bool GetOverrideServiceConf(boost::property_tree::ptree& conf) const;
    bool GetOverrideSliceConf(boost::property_tree::ptree& conf) const;

    /// Empty on failure.
    std::string GetServiceContent() const;
    std::string GetSliceContent() const;

    bool GenService() const;
    bool GenSlice() const;
    bool ToFile() const;

private:
    using ConfGetter = bool (UnitGenerator::*)(boost::property_tree::ptree&) const;

    QUORPKG_LOCAL std::string GetContent(ConfGetter original, ConfGetter overrides) const;
    QUORPKG_LOCAL std::string GetOverridePath(const std::string& file) const;

    std::string packageName_;
    std::set<std::string> dependUnits_;
    std::set<std::string> systemUnits_;
    std::string displayName_;
    std::string appName_;
    bool isSystemPackage_ = false;
};

/// Writes the service unit and the slice of an installed package, unless the service unit exists and
/// `overwrite` is not set. With `reEnable`, an enabled package is entered anew in its boot target. Refused
/// (0x2100) where a unit of either name is the system's or another package's.
QUORPKG_API bool GenServiceUnit(const std::string& package, bool overwrite, const bool& reEnable);

/// Lists the units that the package brings: the entries of its conf/systemd that begin with "pkg-".
QUORPKG_API bool EnumAvailableUnits(const std::string& package, std::vector<std::string>& units);

/// Copies the listed units of the package into kLocalUnitDir, all or none, and records them as the package's.
/// Without `overwrite`, a unit that is already there is a failure; a unit of another package is one in any
/// case.
QUORPKG_API bool InstallUnits(const std::string& package, const std::vector<std::string>& units,
                              bool overwrite);

/// Removes the generated units of the package (none for an empty name) and those of the listed units that it
/// installed.
QUORPKG_API void UnlinkAllUnits(const std::string& package, const std::vector<std::string>& units);

/// /run/quorpkg/unit-env/<package>, in a folder that only root may write
QUORPKG_API std::string GetUnitEnvPath(const std::string& package);

/// Saves an operation's state to that file, with this process's phase timing on request.
QUORPKG_API bool ExportUnitEnv(const std::string& package, const PKG_INSTALLATION_TYPE& type,
                               const std::string& language, const std::string& user,
                               QUORPackageOperation::OperationContext& context, bool withTrace);

/// Reads and deletes what ExportUnitEnv saved; the context's whole document is replaced. Without a file it
/// succeeds and changes nothing, and it changes nothing when it fails.
QUORPKG_API bool ImportUnitEnv(const std::string& package, PKG_INSTALLATION_TYPE& type, std::string& language,
                               std::string& user, QUORPackageOperation::OperationContext& context,
                               bool withTrace);

/// Runs "start-stop-status `action`" with the package's identity, environment and log, and records the exit
/// code, which it gives, and the script's message in the context. Gives nothing, and runs nothing, when the
/// identity cannot be set, except to stop the package for an upgrade or an uninstall.
QUORPKG_API std::optional<int> RunControlScript(const PackageInfo& info, const std::string& action,
                                                PKG_INSTALLATION_TYPE type, const std::string& language,
                                                const std::string& user,
                                                QUORPackageOperation::OperationContext& context);

} // namespace QUORPackageTool::Service
