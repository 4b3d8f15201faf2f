#pragma once

#include "quorpkg/export.h"

#include <quor/pkg_utils.h>

#include <json/value.h>

#include <string>

// The names of the worker interface that every built-in worker uses.
namespace QUORPackageTool::Resource {

using QUOR::PkgUtils::ActionInfo;
using QUOR::PkgUtils::kWorkerFailed;
using QUOR::PkgUtils::kWorkerOk;
using QUOR::PkgUtils::WorkerResp;

/// Whether a member of `list` is the string `value`. Members that are no strings are passed over.
QUORPKG_API bool IsStringInJsonArray(const Json::Value& list, const std::string& value);

/// Installs a file of the payload, given relative to the package's root, as a configuration file of root's,
/// mode 0644. Refuses one that the package's account may change.
QUORPKG_API bool InstallRelConfigFile(const ActionInfo& info, const std::string& relPath,
                                      const std::string& destination);

} // namespace QUORPackageTool::Resource
