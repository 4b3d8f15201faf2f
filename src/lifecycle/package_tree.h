#pragma once

#include "quorpkg/context.h"
#include "quorpkg/errcode.h"
#include "quorpkg/package_info.h"

#include <string>

// The files of an installed package: its folder in /var/packages, the folders that this links to, and its
// links on the web desktop.
namespace QUORPackageCore {

/// Removes the tree that an install staged for the package and left, and the folder of staged trees once it
/// is empty. A missing one is a success.
bool RemoveStagedTree(const std::string& package);

/// Undoes what an install killed before the registry listed the package left: the payload that its staged
/// tree names, that tree, and the accounts made and the record of a stranger's package changed for it. Called
/// with the package's lock held, before anything is judged by what stands on disk. Nothing for a listed one.
bool UndoUnfinishedInstall(const std::string& package);
/// The same, which on failure says in `cause` what could not be undone, with the path and the errno.
bool UndoUnfinishedInstall(const std::string& package, std::string& cause);

/// Whether an install killed before the registry listed the package left something for UndoUnfinishedInstall:
/// its staged tree or a record of the accounts made for it. Takes no lock.
bool HasUnfinishedInstall(const std::string& package);

/// UndoUnfinishedInstall for every package that a killed install left unlisted, at most a few at a time, each
/// under its lock, which one that is still being installed holds. Two reads of folders when there is none.
void UndoUnfinishedInstalls();

/// Turns an unpacked archive into the installed package, marked as installing. Data, home and settings that
/// exist are kept. A failure undoes nothing.
bool PrepareFhs(QUORPackageTool::PKG_INSTALLATION_TYPE type, const QUORPackageTool::PackageInfo& info,
                const std::string& extractDir, const std::string& volume,
                QUORPackageOperation::OperationContext& context);

/// Removes the payload and the temporary folder; false when one of them stays.
bool RemoveFhs(QUORPackageTool::PKG_INSTALLATION_TYPE type, const QUORPackageTool::PackageInfo& info,
               std::string& cause);

/// Shows the package's applications on the web desktop. Failures are only logged.
void SetupApp(const QUORPackageTool::PackageInfo& info);
void RemoveUiLinks(const QUORPackageTool::PackageInfo& info);

} // namespace QUORPackageCore
