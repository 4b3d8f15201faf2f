#pragma once

#include "quorpkg/qbx_service.h"

#include <string>

namespace QUORPackageCore {

/// What the archive tool's last run on this thread gave for its failure: its exit status and the start of
/// what it wrote to stderr. Empty after a run that succeeded, and before any.
const std::string& LastArchiveToolFailure();

} // namespace QUORPackageCore
