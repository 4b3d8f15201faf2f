#pragma once

#include <string>
#include <sys/types.h>

namespace QUORPackageCore {

inline constexpr char kPayloadArchiveName[] = "package.tgz";
inline constexpr char kSmallIconName[] = "PACKAGE_ICON.PNG";
inline constexpr char kLargeIconName[] = "PACKAGE_ICON_256.PNG";

/// Makes a freshly extracted archive safe for root to work in; call it before anything in `dir` is read.
/// False, with a log line, when a member that root opens, writes or moves is a link or a special file.
/// A record of acquired resources that the archive brings is discarded.
bool SanitizeExtractedArchive(const std::string& dir);
/// The same, which on failure says in `cause` which member is refused, or which path failed with its errno.
bool SanitizeExtractedArchive(const std::string& dir, std::string& cause);

/// Makes a folder, of this mode, for what is unpacked from an archive in the temporary folder `tmp`. It is
/// held while this process lives, so that SweepLeftExtractions takes it only once a kill has left it. Empty
/// on failure, with errno set.
std::string MakeExtractionFolder(const std::string& tmp, mode_t mode);

/// Removes, in every temporary folder, the extractions that no live install holds: those of killed ones.
void SweepLeftExtractions();

} // namespace QUORPackageCore
