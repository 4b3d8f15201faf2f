#pragma once

#include "util/file.h"

#include <quor/pkg_utils.h>

#include <json/forwards.h>

#include <set>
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

/// Puts back into the registry the record of resources that an upgrade set aside and was killed before it
/// wrote it anew, so that the repeat or the removal releases what it names. True when there is none.
bool TakeBackResourceFile(const std::string& pkg);
/// Removes what BackupResourceFile set aside, once the new version's record is in the registry or the package
/// is gone.
bool DropResourceBackup(const std::string& pkg);

/// Reads the list of providers, which may be missing and need not have "providers". False (0x4000) when it
/// has another shape.
bool ReadProviderList(Json::Value& list);
/// Whether a built-in worker or a provider's plug-in serves resources of the type `id`, at any time.
bool IsKnownWorkerType(const std::string& id);
/// Whether one of the workers of these types may act at the timing: a built-in one that does, or one that a
/// provider's plug-in serves. Loads nothing, so that no plug-in runs in the caller's process.
bool AnyWorkerActsAt(const std::set<std::string>& ids, QUOR::PkgUtils::TIMING timing);

/// A name through which a DSOBackend loads the library open at `file`. It stays that library's while the
/// loader holds it, and the descriptor goes once the last backend of the name is gone and the loader has let
/// it go.
std::string LoaderNameOf(util::UniqueFd file);

/// While one lives on a thread, the workers' child that it runs is reaped when the next one starts or when
/// the last of these ends, rather than as soon as the child has given its word: the teardown of the child's
/// copy of the process takes about a millisecond that the caller can spend on its next steps. Not copied.
class LaterReaping {
public:
    LaterReaping();
    ~LaterReaping();
    LaterReaping(const LaterReaping&) = delete;
    LaterReaping& operator=(const LaterReaping&) = delete;
};

} // namespace QUORPackageTool::Resource
