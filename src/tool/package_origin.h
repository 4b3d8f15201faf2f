#pragma once

#include <string>

namespace QUORPackageTool {

/// Marks the archive unpacked in `dir` as one that the maker did not sign. The mark lies in its conf/, which
/// stays root's for such an archive, and so moves into the installed tree with it.
bool MarkAsStrangers(const std::string& dir);

/// Whether the installed package came from an archive that the maker did not sign. One without a mark of
/// root's, such as a package installed before marks were made, reads as the maker's.
bool IsStrangersPackage(const std::string& pkg);

/// Whether the break and conflict rules of the installed package `owner` apply to the package `subject`. A
/// stranger's rules never reach a package of the maker's, also none that comes after the stranger.
bool RulesReach(const std::string& owner, const std::string& subject);

} // namespace QUORPackageTool
