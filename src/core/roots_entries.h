#pragma once

#include <string_view>

// Root's own files and folders that lie among the entries that packages' names make: in the folder of the
// packages' settings and in the registry. Each is defined here and listed in kRootsEntries, which no package
// may take as its name. A volume's @appstore, @appdata, @apphome, @apptemp and @tmp/quorpkg.tmp, and the
// folder of the packages' locks, hold nothing of root's.

namespace QUORPackageCore {

/// The folder of the packages' settings, /usr/quor/etc/packages/NAME, the package's `etc`.
inline constexpr char kPackageSettingsDir[] = "/usr/quor/etc/packages";

/// The feeds of other stores.
inline constexpr char kFeedsFile[] = "/usr/quor/etc/packages/feeds";
/// A JSON array of package names. The angle brackets are part of the name, which no package can then have.
inline constexpr char kAutoUpdatePackagesFile[] = "/usr/quor/etc/packages/<auto_update_pkgs>";
inline constexpr char kUpdatableVersionsFile[] = "/usr/quor/etc/packages/<updatable_pkgs_version>";
inline constexpr char kMadeAccountsDir[] = "/usr/quor/etc/packages/<made_accounts>";
inline constexpr char kStrangersAccountsDir[] = "/usr/quor/etc/packages/<strangers_accounts>";
inline constexpr char kResourceRecordsDir[] = "/usr/quor/etc/packages/<resource_records>";
inline constexpr char kSharedNamesFile[] = "/usr/quor/etc/packages/<shared_names>";
inline constexpr char kSharedNamesLock[] = "/usr/quor/etc/packages/<shared_names>.lock";
inline constexpr char kNameHoldersFile[] = "/usr/quor/etc/packages/<name_holders>";
inline constexpr char kNameHoldersLock[] = "/usr/quor/etc/packages/<name_holders>.lock";
/// In the registry, where a new tree is put together.
inline constexpr char kStagedTreesDir[] = "/var/packages/@staged";

/// The last part of a path.
constexpr std::string_view EntryName(std::string_view path)
{
    return path.substr(path.rfind('/') + 1);
}

inline constexpr std::string_view kRootsEntries[] = {
    EntryName(kFeedsFile),       EntryName(kAutoUpdatePackagesFile), EntryName(kUpdatableVersionsFile),
    EntryName(kMadeAccountsDir), EntryName(kStrangersAccountsDir),   EntryName(kResourceRecordsDir),
    EntryName(kSharedNamesFile), EntryName(kSharedNamesLock),        EntryName(kNameHoldersFile),
    EntryName(kNameHoldersLock), EntryName(kStagedTreesDir),
};

} // namespace QUORPackageCore
