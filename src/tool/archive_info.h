#pragma once

#include "quorpkg/package_info.h"

#include <string>

namespace QUORPackageTool {

/// Reads an archive's INFO as PackageManager::queryPackageFileInfo does. Where it cannot, `cause` says what
/// is wrong with the file: that it is missing, no archive, cut short, holds no INFO, or that its INFO is
/// broken. With `installNext`, the pass that read a small archive whole is kept for its install, which
/// follows (see KeepWholeExtraction).
bool ReadArchiveInfo(const std::string& archive, PackageInfo& info, const char* language, std::string& cause,
                     bool installNext);

} // namespace QUORPackageTool
