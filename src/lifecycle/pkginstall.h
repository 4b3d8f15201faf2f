#pragma once

#include "lifecycle/install_run.h"
#include "quorpkg/install.h"
#include "quorpkg/package_manager.h"

namespace QUORPackageCore {

class ConfigurationService;
class LockService;
class PackageQbxService;

class PackageInstallServiceImpl : public PackageInstallService {
public:
    using Context = QUORPackageOperation::OperationContext;

    PackageInstallServiceImpl(PackageEventService& events, LockService& locks,
                              ConfigurationService& configuration, PackageInstalledService& installed,
                              PackageStartStopService& startStop, PackageUninstallService& uninstall,
                              PackageQbxService& qbx, PackageInfoService& info);

    bool Verify(const std::string& user, const std::string& language, const std::string& archive,
                const PackageExtractParam& param, PackageExtractResult& result,
                PackageVerifyResult& verifyResult, Context& context) override;
    bool ExtractAndVerify(const std::string& user, const std::string& language, const std::string& archive,
                          const PackageExtractParam& param, PackageExtractResult& result,
                          PackageVerifyResult& verifyResult, Context& context) override;
    bool Install(const std::string& user, const std::string& language, const std::string& archive,
                 const PackageInstallParam& param, Context& context) override;

private:
    /// ExtractAndVerify, up to the files' owners and modes: it makes no account yet, so that a refused
    /// archive leaves none.
    bool ExtractAndCheck(const std::string& language, const std::string& archive,
                         const PackageExtractParam& param, PackageExtractResult& result,
                         PackageVerifyResult& verifyResult, Context& context);
    /// The rest of ExtractAndVerify: gives the unpacked files their owners and modes, with the package's
    /// account, and completes the resource request.
    bool PrepareTree(const PackageExtractParam& param, const PackageExtractResult& result, Context& context);
    /// Whether what the verification found about the installed packages still holds; then the installed
    /// version's INFO is refreshed, and the verdict stays as it was. Run under the lock.
    bool StillHolds(const std::string& language, PackageExtractResult& result,
                    const PackageVerifyResult& verifyResult);
    /// The new extraction folder, or empty.
    std::string CreateTempExtractPath(const std::string& archive, const PackageExtractParam& param,
                                      Context& context);
    /// In bytes; negative on failure.
    std::int64_t GetQbxExtractionSize(const std::string& archive, Context& context);
    bool ExtractQbx(const std::string& language, const std::string& archive, const std::string& extractDir,
                    const PackageExtractParam& param, PackageExtractResult& result, Context& context);
    bool VerifyQbx(const std::string& language, const std::string& archive, const PackageExtractParam& param,
                   PackageExtractResult& result, PackageVerifyResult& verifyResult, Context& context);

    InstallServices services_;
    LockService& locks_;
    ConfigurationService& configuration_;
    PackageQbxService& qbx_;
    QUORPackageTool::PackageManager manager_;
};

} // namespace QUORPackageCore
