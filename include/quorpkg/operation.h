#pragma once

#include "quorpkg/context.h"
#include "quorpkg/export.h"

#include <json/value.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

// The entry points for host programs. Each runs to its end on the caller's thread and reports in a context,
// which is never null. An answer that the caller passes in is written only on success. A language is a code
// such as "enu"; quorpkg/errcode.h names the error codes.

namespace QUORPackageOperation {

/// Installs, upgrades or repairs the package of each archive, dependencies first, and goes on after a
/// failure. "results" holds one context for each readable archive; an unreadable one fails the batch itself.
/// A fresh package is not started. With `daemonReload`, systemd learns each package's units at once.
/// Progress is published under the name `job`, unless that is empty.
QUORPKG_API std::unique_ptr<OperationBatchContext>
InstallPackagesFromQbx(const std::vector<std::string>& files, bool daemonReload, const std::string& job);

/// Sets "job", "status", "total", "current" and "data" of `out` to the progress of any process's job.
/// `context` is written only on failure.
QUORPKG_API bool GetJobProgress(const std::string& job, Json::Value& out, OperationContext& context);

/// Removes a package that no other depends on. The members of `extra` (an object or null) are the answers to
/// its uninstall wizard.
QUORPKG_API std::unique_ptr<OperationContext> UninstallPackage(const std::string& name, Json::Value& extra,
                                                               const std::string& language,
                                                               const std::string& userName);

/// Starts the packages, dependencies first. One whose dependencies don't run by its turn is refused.
/// Of several names, those that are not installed are left out. With the `trigger` "install", the packages'
/// scripts are told that this is part of an install.
QUORPKG_API std::unique_ptr<OperationBatchContext> StartPackages(const std::set<std::string>& packages,
                                                                 const std::string& trigger,
                                                                 const std::string& language,
                                                                 const std::string& userName);

/// Stops the packages likewise, dependers first. One whose dependers still run by its turn is refused.
QUORPKG_API std::unique_ptr<OperationBatchContext> StopPackages(const std::set<std::string>& packages,
                                                                const std::string& trigger,
                                                                const std::string& language,
                                                                const std::string& userName);

/// An operation that a host program has in mind. `version` and `beta` play no part in its order.
struct PackageOperation {
    std::string package;
    std::string version;
    std::string operation; ///< "start", "stop" or "uninstall"
    bool beta = false;
};

/// Tells which packages one operation involves: `out`["steps"] becomes [{"pkg", "version", "beta",
/// "operation"}, ...] in the order to follow. It changes nothing; `context` is written only on failure.
QUORPKG_API bool GetOperationOrder(const std::string& language, std::vector<PackageOperation> request,
                                   Json::Value& out, OperationContext& context);

/// Gives one installed package's entry for the UI. `additional` names the optional fields that are wanted,
/// such as "description" and "status"; unknown names are ignored.
QUORPKG_API std::unique_ptr<OperationContext> GetInstalledInfo(bool force, const std::string& userName,
                                                               const std::string& language,
                                                               std::vector<std::string> additional,
                                                               Json::Value& out, const std::string& name);

/// Gives {"packages": [entry, ...], "total"} of all installed packages, by name. Without `force` the list may
/// be 12 seconds old.
QUORPKG_API std::unique_ptr<OperationContext> GetInstalledInfoList(bool force, const std::string& userName,
                                                                   const std::string& language,
                                                                   std::vector<std::string> additional,
                                                                   Json::Value& out);

/// The same list, of the packages whose applications the user may open.
QUORPKG_API std::unique_ptr<OperationContext>
GetAppPrivilegedInstalledPackages(const std::string& userName, const std::string& language,
                                  std::vector<std::string> additional, Json::Value& out);

/// Gives what the official store, or else the other sources, offer: the arrays "packages" and
/// "beta_packages", beside the store's "categories" and "banners". Without `force` it may be 15 minutes old.
QUORPKG_API std::unique_ptr<OperationContext> GetServerList(bool force, bool official,
                                                            const std::string& language, Json::Value& list);

/// Counts the packages that can be updated, are to be replaced or are broken, and shows the count on the
/// user's App Depot icon when there is news for that user.
QUORPKG_API std::unique_ptr<OperationContext> UpdateDesktopBadge(bool force, const std::string& userName);

} // namespace QUORPackageOperation

namespace QUORPackageTemp {

/// True when an operation on the package could not take its locks now, or this process holds them.
QUORPKG_API bool IsPackageLocked(const std::string& name);

} // namespace QUORPackageTemp
