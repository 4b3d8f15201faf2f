#pragma once

#include "quorpkg/export.h"

#include <quor/pkg_utils.h>

// The names of the worker interface that every built-in worker uses.
namespace QUORPackageTool::Resource {

using QUOR::PkgUtils::ActionInfo;
using QUOR::PkgUtils::kWorkerFailed;
using QUOR::PkgUtils::kWorkerOk;
using QUOR::PkgUtils::WorkerResp;

} // namespace QUORPackageTool::Resource
