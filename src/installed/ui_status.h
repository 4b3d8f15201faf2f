#pragma once

#include "core/package_read_lock.h"
#include "quorpkg/package_manager.h"

#include <optional>

namespace QUOR_PACKAGE {

/// Whether systemd is still starting the packages after a boot. It is asked once, when first needed, so that
/// a whole list costs one child process.
class PackageStartup {
public:
    bool IsPending();

private:
    std::optional<bool> pending_;
};

/// PackageUtils::DumpStatusInfo for one of many packages, whose INFO the caller has read under `lock`.
void DumpFullStatus(const std::string& language, bool runScript, const QUORPackageTool::PackageInfo& info,
                    QUORPackageTool::PackageManager& manager, PackageStartup& startup,
                    const QUORPackageCore::PackageReadLock& lock, Json::Value& out);

} // namespace QUOR_PACKAGE
