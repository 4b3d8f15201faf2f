#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/export.h"
#include "quorpkg/package_info.h"

#include <string>
#include <vector>

namespace QUORPackageOperation {
class OperationContext;
}

namespace QUORPackageCore {

struct PackageStartStopParam {
    /// StartStopPackageByName acts on the named package alone.
    bool skipDependencyOrder = false;
    /// The administrators are told when the named package fails. They always are for the others of a batch.
    bool notifyOnFailure = false;
};

/// Starts and stops installed packages through their systemd units, holding their locks meanwhile.
///
/// `user` (may be empty) and `language` reach the package's scripts. `type` is the operation on whose behalf
/// it happens; with a system trigger (0) a unit is run but neither enabled nor disabled. A batch ends at its
/// first failure, which stands in the context; the packages before it keep their new state.
class QUORPKG_API PackageStartStopService {
public:
    virtual ~PackageStartStopService() = default;

    /// Starts the package after what it depends on, or stops it after what depends on it. Packages that are
    /// already in the wanted state are left alone.
    virtual bool StartStopPackageByName(const std::string& user, const std::string& language,
                                        const std::string& package, bool start,
                                        QUORPackageTool::PKG_INSTALLATION_TYPE type,
                                        const PackageStartStopParam& param,
                                        QUORPackageOperation::OperationContext& context) = 0;

    /// Starts or stops `names` in the given order. `package` is the one of them that the caller is after.
    virtual bool StartStopPackageByOrderedNames(const std::string& user, const std::string& language,
                                                const std::string& package,
                                                const std::vector<std::string>& names, bool start,
                                                QUORPackageTool::PKG_INSTALLATION_TYPE type,
                                                const PackageStartStopParam& param,
                                                QUORPackageOperation::OperationContext& context) = 0;

    /// Stops every running package that satisfies one of the constraints, each after its dependers.
    virtual bool StopMatchedPackages(const std::string& user, const std::string& language,
                                     QUORPackageTool::DepPkgVector& constraints,
                                     QUORPackageTool::PKG_INSTALLATION_TYPE type,
                                     const PackageStartStopParam& param,
                                     QUORPackageOperation::OperationContext& context) = 0;
};

} // namespace QUORPackageCore
