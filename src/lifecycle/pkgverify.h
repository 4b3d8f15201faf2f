#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/install.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace QUORPackageTool {
class PackageManager;
}

namespace QUORPackageCore {

class ConfigurationService;

/// The content checks of one unpacked archive. They also tell an install from an upgrade or a repair, load
/// the installed version's INFO and choose the volume.
class QbxVerification {
public:
    QbxVerification(QUORPackageTool::PackageManager& manager, ConfigurationService& configuration,
                    PackageExtractResult& extracted, PackageVerifyResult& verdict,
                    QUORPackageOperation::OperationContext& context);

    /// The first check that fails ends the run and leaves its error in the context.
    bool Run(const std::string& language, const std::string& archive, const std::string& requestedVolume);
    /// Whether every answer that depends on the installed packages is still the one that Run gave: the kind,
    /// the installed version, and the checks against the installed packages. Another
    /// process may have changed them before the caller took the lock. Refreshes the installed version's INFO.
    bool StillHolds(const std::string& language);

private:
    using ErrorData = std::initializer_list<std::pair<const char*, Json::Value>>;

    bool Fail(QUORPackageTool::PKG_ERRCODE code, const char* text, ErrorData data = {});

    void Classify();
    bool EstimateSize(const std::string& archive);
    bool CheckRootSpace();
    bool ChooseVolume(const std::string& requestedVolume);
    bool CheckVolumeFolders();
    /// Fails unless each path, or the part of it that is there, lies on a writable file system.
    bool CheckWritable(const std::vector<std::string>& paths);
    bool FindPreferredPath(const std::string& requestedVolume, std::string& path);
    bool FailForVolume(int coreError, const std::string& preferred);
    bool CheckInfo();
    bool CheckPrivileges();
    bool CheckUiLinks();
    bool CheckPayload();
    bool CheckNoDowngrade();
    bool CheckVersionLimit();
    bool CheckOperatingSystem();
    bool CheckPlatform();
    bool CheckPort();
    bool CheckConflicts(const std::string& language);
    bool CheckDistinctSystemNames();
    bool CheckRequiredServices();
    bool CheckRequiredPackages();
    bool CheckScripts();
    bool CheckNoCycle();
    bool CheckWorkers();
    bool CheckResourceRequest();
    bool CheckWorkerRefusals();

    QUORPackageTool::PackageManager& manager_;
    ConfigurationService& configuration_;
    PackageExtractResult& extracted_;
    QUORPackageTool::PackageInfo& info_;
    PackageVerifyResult& verdict_;
    QUORPackageOperation::OperationContext& context_;
};

} // namespace QUORPackageCore
