#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/export.h"
#include "quorpkg/package_info.h"
#include "quorpkg/package_manager.h"

#include <string>
#include <vector>

namespace QUORPackageOperation {
class OperationContext;
}

namespace QUORPackageTool {
enum MSG_TYPE : int;
}

namespace QUORPackageCore {

class LockService;
class PackageEventService;
class PackageInstalledService;
struct StartStopRequest;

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
    virtual ~PackageStartStopService();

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

/// Starts and stops packages through their units; the locator builds the one that the system uses.
class QUORPKG_API PackageStartStopServiceImpl : public PackageStartStopService {
public:
    PackageStartStopServiceImpl(PackageEventService& events, LockService& locks,
                                PackageInstalledService& installed);
    ~PackageStartStopServiceImpl() override;

    bool StartStopPackageByName(const std::string& user, const std::string& language,
                                const std::string& package, bool start,
                                QUORPackageTool::PKG_INSTALLATION_TYPE type,
                                const PackageStartStopParam& param,
                                QUORPackageOperation::OperationContext& context) override;
    bool StartStopPackageByOrderedNames(const std::string& user, const std::string& language,
                                        const std::string& package, const std::vector<std::string>& names,
                                        bool start, QUORPackageTool::PKG_INSTALLATION_TYPE type,
                                        const PackageStartStopParam& param,
                                        QUORPackageOperation::OperationContext& context) override;
    bool StopMatchedPackages(const std::string& user, const std::string& language,
                             QUORPackageTool::DepPkgVector& constraints,
                             QUORPackageTool::PKG_INSTALLATION_TYPE type, const PackageStartStopParam& param,
                             QUORPackageOperation::OperationContext& context) override;

private:
    using Context = QUORPackageOperation::OperationContext;

    /// What a batch does with a package that it is to start while its unit runs without it.
    enum class OnAbnormal {
        Restart,
        Ignore
    };

    QUORPKG_LOCAL bool FindOrder(const StartStopRequest& request, std::vector<std::string>& names,
                                 Context& context);
    QUORPKG_LOCAL bool RunBatch(const StartStopRequest& request, const std::vector<std::string>& names,
                                const PackageStartStopParam& param, OnAbnormal onAbnormal, Context& context);
    QUORPKG_LOCAL bool IsInAbnormalStatus(const std::string& package);
    QUORPKG_LOCAL bool StartStopPackageInAbnormalStatus(const StartStopRequest& request,
                                                        const PackageStartStopParam& param, Context& context);
    QUORPKG_LOCAL bool StartStopPackageByNameAction(const StartStopRequest& request,
                                                    QUORPackageTool::MSG_TYPE messageType, Context& context);

    QUORPKG_LOCAL bool IsStoppedByDependency(const std::string& package);
    QUORPKG_LOCAL bool StartPackagesStoppedByDependency(const std::string& user, const std::string& language,
                                                        const QUORPackageTool::PackageInfo& info,
                                                        Context& context);
    QUORPKG_LOCAL void StartPackagesOnDataShareMount(const std::string& event, const Json::Value& data);

    PackageEventService& events_;
    LockService& locks_;
    PackageInstalledService& installed_;
    QUORPackageTool::PackageManager manager_;
};

} // namespace QUORPackageCore
