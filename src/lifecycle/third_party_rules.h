#pragma once

#include <string>

/// The rules for an archive, unpacked in `dir`, that the maker has not signed.
namespace QUORPackageCore {

/// Whether conf/privilege confines the package to its own identity. Logs the first broken rule.
bool KeepsPrivilegeRules(const std::string& package, const std::string& dir);

/// Whether the user that conf/privilege names is new, or one that gives the package nothing of another's and
/// no way to root. Logs why not, and tells the user in `cause`: the account and the folders that stand in the
/// way, and what to do.
bool MayUseAccount(const std::string& package, const std::string& dir, std::string& cause);

/// Whether conf/resource names a worker that is reserved to the maker's packages.
bool RequestsInternalWorker(const std::string& dir);

} // namespace QUORPackageCore
