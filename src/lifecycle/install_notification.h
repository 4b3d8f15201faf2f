#pragma once

#include "quorpkg/context.h"

#include <string>

namespace QUORPackageCore {

/// Tells `user`, or the administrators when it is empty, on the web desktop why an install failed. `kind` is
/// that of PackageVerifyResult.
void NotifyInstallFailure(const std::string& user, int kind,
                          const QUORPackageOperation::OperationContext& context);

} // namespace QUORPackageCore
