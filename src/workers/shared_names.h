#pragma once

#include <optional>
#include <string>
#include <vector>

/// The one gate through which workers publish names in folders and namespaces that the system, the OS and
/// other packages share. Each name is one triple's alone (kind, package, item), and is recorded as the
/// package's before anything is made under it. A name that exists unrecorded, or that another package holds,
/// is refused: it is the system's, the OS's or that package's. A release removes only what the record holds.
///
/// The record is root's alone, saved whole before each call returns, and locked while a call runs.
///
/// A package that an older library installed made such names without the record. The first time a call meets
/// one of its triples, the name that library gave it becomes the package's, where the worker's member of the
/// package's installed resource record shows it made and no other package holds the name; from then on, only
/// the record counts. Only the workers that the package's record showed when the gate first met the package
/// are an older library's: this library's own enter themselves there before they act.
namespace QUORPackageTool::Resource::SharedNames {

enum Kind {
    kSnmpMib,
    kSnmpConfig,
    kSnmpModule,
    kCertReloader,
    kCertConfig,
    kSdkPlugin,
    kExtractorConfig,
    kExtractorLibrary,
    kExtractorName,
    kCollectorConfig,
    kCollectorProgram,
    kPortDefinition,
    kPatternDb,
    kPatternInclude,
    kLogRotate,
    kAuthSetting,
    kWebApi,
    kHealthCheck,
    kBackupConfig,
    kFeasibilityPlugin,
    kFeasibilityConfig,
    kCrondFolder,
    kSchedulerFolder,
    kSelfCheckFolder,
    kCrontab,
    kLoggerConfig,
    kLoggerEvents,
    kMediaIndexFolder,
    kTlsCopies,
    kWorkerProvider,
    kNotificationTexts,
    kNotificationEntry,
    kLocalLink,
    kAppPrivRule,
    kGeneratedUnit,
    kWebFragment,
    kIndexCopies,
    kDataShare,
    kUserManagerSlice,
    kPortalDefinition,
    kPortalTemplate,
    kOAuthScope,
};

/// A name that the package holds.
class Name {
public:
    explicit Name(std::string path) : path_(std::move(path)) {}
    /// The file or folder, or for a namespace without files the key in it.
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

/// The name of the triple; nothing for an item that no name of the kind can carry. No other triple gives it.
std::optional<std::string> Encode(Kind kind, const std::string& package, const std::string& item);

/// Notes, the first time only, the workers that the package's installed resource record shows: the ones that
/// an older library ran. The resource framework calls it before any worker runs for the package, so that one
/// of this library's that takes no name shows there as its own. False (logged, 0x900) when the record is
/// unusable.
bool Meet(const std::string& package);

/// Forgets what Meet noted, once the package is removed: what a fresh install shows is this library's. Drops
/// as well each path that the package still holds with nothing at it, so that the name is free again.
bool Forget(const std::string& package);

/// Records the package as the holder of the triple's name, and gives it; nothing (0x2100, logged) when the
/// name exists without being the package's, or another package holds it, and (0x900) when the record is
/// unusable. The package may claim what it holds again. What an older library made for the triple under
/// another name is removed.
std::optional<Name> Claim(Kind kind, const std::string& package, const std::string& item);

/// Claim, for each of the items, whole or not at all: where one is refused, none of the names that this call
/// recorded stays the package's. A keeper that lists its whole namespace is asked once.
std::optional<std::vector<Name>> ClaimEach(Kind kind, const std::string& package,
                                           const std::vector<std::string>& items);

/// Whether the package holds the triple's name.
bool Holds(Kind kind, const std::string& package, const std::string& item);

/// Whether another package holds the name that the triple gives, also one that is gone; true as well when
/// the record is unusable.
bool HeldByOther(Kind kind, const std::string& package, const std::string& item);

/// For what an older library made without the record: takes `path`, which the package's own resource record
/// shows as made for the triple, as the triple's, unless another package holds it. Its release removes it.
bool Adopt(Kind kind, const std::string& package, const std::string& item, const std::string& path);

/// Whether an older library ran the worker for the package: its resource record showed the worker when the
/// gate first met the package. For a worker that keeps its own record of holders, whose entries that library
/// made unrecorded.
bool OlderLibraryRan(const std::string& package, const std::string& worker);

enum class Released {
    kNothing, ///< the package held nothing for the triple, and nothing was done
    kDone,    ///< what the package held is gone and no longer recorded
    kFailed,  ///< logged: what could not be removed is still recorded as the package's
};

/// Removes each file or folder that the record holds for the triple, then drops it from the record. What the
/// package does not hold is left as it is. Where the platform removes what it made (a key of a namespace
/// without files, a port definition), the caller does so on kDone.
Released Release(Kind kind, const std::string& package, const std::string& item);

/// Release, for each of the items, with one save of the record; gives the items whose names could not be
/// removed (logged), which are still recorded as the package's. All of them when the record is unusable.
std::vector<std::string> ReleaseEach(Kind kind, const std::string& package,
                                     const std::vector<std::string>& items);

/// Adopt, for a triple that the package's own resource record shows as made: only where that record showed
/// the kind's worker when the gate first met the package, the gate has not judged the name yet, and the
/// package holds nothing for the triple. False only when the record is unusable or another package holds
/// `path`.
bool AdoptMade(Kind kind, const std::string& package, const std::string& item, const std::string& path);

/// Release, for a triple that the package's own resource record shows as made: when the record holds nothing
/// for it, an older library made it as `legacyPath`, which is adopted first.
Released ReleaseMade(Kind kind, const std::string& package, const std::string& item,
                     const std::string& legacyPath);

} // namespace QUORPackageTool::Resource::SharedNames
