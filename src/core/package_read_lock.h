#pragma once

#include "util/file.h"

#include <string>

namespace QUORPackageCore {

/// Holds a package's lock shared while it lives, so that no operation on the package begins while its state
/// is read. It waits for nothing: a package whose lock an operation holds, this process's too, is busy, and
/// what stands on disk is then between two of that operation's steps.
class PackageReadLock {
public:
    explicit PackageReadLock(const std::string& name);

    /// True when an operation holds the package.
    bool IsBusy() const { return busy_; }
    /// True when no operation can begin on the package while this lives.
    bool IsHeld() const { return static_cast<bool>(file_); }

private:
    util::UniqueFd file_;
    bool busy_ = false;
};

} // namespace QUORPackageCore
