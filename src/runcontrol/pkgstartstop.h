#pragma once

#include "quorpkg/package_manager.h"
#include "quorpkg/start_stop.h"

namespace QUORPackageTool {

/// Whether the administrators hear of a package that fails to start or stop.
enum MSG_TYPE : int {
    kMsgSilent = 1,
    kMsgNotify = 2
};

} // namespace QUORPackageTool

namespace QUORPackageCore {

class LockService;
class PackageEventService;
class PackageInstalledService;

/// One start or stop, as it is handed down from a batch to a package and on to its unit.
struct StartStopRequest {
    std::string user;
    std::string language;
    std::string package;
    bool start;
    QUORPackageTool::PKG_INSTALLATION_TYPE type;

    const char* Verb() const { return start ? "start" : "stop"; }
};

class PackageStartStopServiceImpl : public PackageStartStopService {
public:
    PackageStartStopServiceImpl(PackageEventService& events, LockService& locks,
                                PackageInstalledService& installed);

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

    bool FindOrder(const StartStopRequest& request, std::vector<std::string>& names, Context& context);
    bool RunBatch(const StartStopRequest& request, const std::vector<std::string>& names,
                  const PackageStartStopParam& param, OnAbnormal onAbnormal, Context& context);
    bool IsInAbnormalStatus(const std::string& package);
    bool StartStopPackageInAbnormalStatus(const StartStopRequest& request, const PackageStartStopParam& param,
                                          Context& context);
    bool StartStopPackageByNameAction(const StartStopRequest& request, QUORPackageTool::MSG_TYPE messageType,
                                      Context& context);

    bool IsStoppedByDependency(const std::string& package);
    bool StartPackagesStoppedByDependency(const std::string& user, const std::string& language,
                                          const QUORPackageTool::PackageInfo& info, Context& context);
    void StartPackagesOnDataShareMount(const std::string& event, const Json::Value& data);

    LockService& locks_;
    PackageInstalledService& installed_;
    QUORPackageTool::PackageManager manager_;
};

} // namespace QUORPackageCore
