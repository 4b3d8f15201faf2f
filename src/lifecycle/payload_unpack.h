#pragma once

#include "privilege/privilege_support.h"

#include <string>

namespace QUORPackageCore {

enum class Unpacked {
    kAll,
    /// With the cause.
    kFailed,
    /// A member cannot be given to the owner.
    kRefusedToOwner,
};

/// Unpacks `packed`, a tar that may be gzipped, into the folder `dir` as root's tar would, but gives every
/// member to `owner` as it writes it. No member lands outside `dir`, by its name or by a link that an earlier
/// member made. `cause` says which member failed, and why.
Unpacked UnpackTarball(const std::string& packed, const std::string& dir,
                       const QUORPackageTool::Privilege::PayloadOwner& owner, std::string& cause);

} // namespace QUORPackageCore
