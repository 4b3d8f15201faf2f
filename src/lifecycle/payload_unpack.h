#pragma once

#include <string>

namespace QUORPackageCore {

/// Unpacks `packed`, a tar that may be gzipped, into the folder `dir` as root's tar would: every member keeps
/// the owner, mode and time that the archive gives it. No member lands outside `dir`, by its name or by a
/// link that an earlier member made. False on failure, with `cause` saying which member and why.
bool UnpackTarball(const std::string& packed, const std::string& dir, std::string& cause);

} // namespace QUORPackageCore
