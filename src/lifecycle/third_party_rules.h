#pragma once

#include <string>

/// The rules for an archive, unpacked in `dir`, that the maker has not signed.
namespace QUORPackageCore {

/// Whether conf/privilege confines the package to its own identity. Logs the first broken rule, and tells it
/// in `cause`: the key, and what it must hold.
bool KeepsPrivilegeRules(const std::string& package, const std::string& dir, std::string* cause = nullptr);

/// Whether the user that conf/privilege names is new, or one that gives the package nothing of another's and
/// no way to root. Logs why not, and tells the user in `cause`: the account and the folders that stand in the
/// way, and what to do.
bool MayUseAccount(const std::string& package, const std::string& dir, std::string& cause);

/// The first worker that conf/resource names and that is reserved to the maker's packages; empty when none.
std::string RequestsInternalWorker(const std::string& dir);

} // namespace QUORPackageCore
