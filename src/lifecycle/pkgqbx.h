#pragma once

#include "quorpkg/qbx_service.h"

#include <string>
#include <sys/stat.h>

namespace QUORPackageCore {

/// What the archive tool's last run on this thread gave for its failure: its exit status and the start of
/// what it wrote to stderr. Empty after a run that succeeded, and before any.
const std::string& LastArchiveToolFailure();

/// Keeps the extraction of a whole archive, in `folder` (made by MakeExtractionFolder), which a reading of
/// its INFO made before the install that follows, with the tool's verdict and what the archive was (stat)
/// before that pass. The next pass over the whole of that archive takes it instead of running the tool again.
/// It replaces, and removes, one that was kept before.
void KeepWholeExtraction(const std::string& archive, const struct stat& before, std::string folder,
                         int verdict);
/// Removes what was kept and not taken.
void DropWholeExtraction();

} // namespace QUORPackageCore
