#pragma once

#include "quorpkg/export.h"
#include "quorpkg/package_info.h"
#include "quorpkg/package_manager.h"

#include <json/value.h>

#include <cstdint>
#include <string>

namespace QUORPackageOperation {
class OperationContext;
}

namespace QUORPackageCore {

class ConfigurationService;
class LockService;
class PackageEventService;
class PackageInfoService;
class PackageInstalledService;
class PackageQbxService;
class PackageStartStopService;
class PackageUninstallService;

/// The caller's options for one install, upgrade or repair.
struct PackageInstallParam {
    /// The volume to unpack and install on when it has room; empty for any.
    std::string preferredVolume;
    /// The answers to the package's wizard. When empty, `Install` fills in the wizard's defaults.
    mutable Json::Value installData;
    /// Have the service manager reread its unit files once the package's units are in place.
    bool reloadServiceManager = true;
    /// Start the package afterwards. An upgrade starts a package that was running in any case.
    bool startAfterInstall = true;
    /// Fail with error 269 rather than break, replace or stop other packages.
    bool refuseIfOthersAffected = false;
    /// Accept only archives that the maker of the operating system has signed.
    bool signatureRequired = true;
    /// Tell the user on the desktop why an install failed.
    bool notifyOnFailure = true;
};

struct PackageExtractParam : PackageInstallParam {
    /// Also unpack package.tgz and give the files their owners and modes.
    bool unpackPayload = true;
};

struct PackageExtractResult {
    /// The temporary directory that holds the unpacked archive; empty while there is none.
    std::string extractDir;
    bool signedByMaker = false;
    /// The installed package of the same name; has no name when there is none.
    QUORPackageTool::PackageInfo installedInfo;
    QUORPackageTool::PackageInfo archiveInfo;
};

struct PackageVerifyResult {
    static constexpr int kInstall = 1;
    static constexpr int kUpgrade = 2;
    /// The package is installed, but its status cannot be determined.
    static constexpr int kRepair = 4;

    /// What installing the archive amounts to.
    int kind = kInstall;
    /// The volume chosen for the package's folders.
    std::string targetVolume;
};

/// Puts packages onto the system from qbx archives. Every failure is recorded in the context.
class QUORPKG_API PackageInstallService {
public:
    virtual ~PackageInstallService();

    /// Judges an archive without installing it: true when it is intact, signed by the maker and passes
    /// every check. Leaves nothing on disk.
    virtual bool Verify(const std::string& user, const std::string& language, const std::string& archive,
                        const PackageExtractParam& param, PackageExtractResult& result,
                        PackageVerifyResult& verifyResult,
                        QUORPackageOperation::OperationContext& context) = 0;

    /// Unpacks an archive into a temporary directory and checks it. The caller removes
    /// `result.extractDir`, also after a failure.
    virtual bool ExtractAndVerify(const std::string& user, const std::string& language,
                                  const std::string& archive, const PackageExtractParam& param,
                                  PackageExtractResult& result, PackageVerifyResult& verifyResult,
                                  QUORPackageOperation::OperationContext& context) = 0;

    /// Installs the archive's package, or upgrades or repairs the installed one. True also when the package
    /// could not be started afterwards; the context's stage tells. A busy lock fails at once (275).
    /// A failure is not rolled back: installing the archive again repairs what it left.
    virtual bool Install(const std::string& user, const std::string& language, const std::string& archive,
                         const PackageInstallParam& param,
                         QUORPackageOperation::OperationContext& context) = 0;
};

/// Installs, upgrades and repairs from qbx archives; the locator builds the one that the system uses, and a
/// caller may build its own over the locator's services.
class QUORPKG_API PackageInstallServiceImpl : public PackageInstallService {
public:
    using Context = QUORPackageOperation::OperationContext;

    PackageInstallServiceImpl(PackageEventService& events, LockService& locks,
                              ConfigurationService& configuration, PackageInstalledService& installed,
                              PackageStartStopService& startStop, PackageUninstallService& uninstall,
                              PackageQbxService& qbx, PackageInfoService& info);
    ~PackageInstallServiceImpl() override;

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
    QUORPKG_LOCAL bool ExtractAndCheck(const std::string& language, const std::string& archive,
                                       const PackageExtractParam& param, PackageExtractResult& result,
                                       PackageVerifyResult& verifyResult, Context& context);
    /// The rest of ExtractAndVerify: gives the unpacked files their owners and modes, with the package's
    /// account, and completes the resource request.
    QUORPKG_LOCAL bool PrepareTree(const PackageExtractParam& param, const PackageExtractResult& result,
                                   Context& context);
    /// Whether what the verification found about the installed packages still holds; then the installed
    /// version's INFO is refreshed, and the verdict stays as it was. Run under the lock.
    QUORPKG_LOCAL bool StillHolds(const std::string& language, PackageExtractResult& result,
                                  const PackageVerifyResult& verifyResult);
    /// The new extraction folder, or empty.
    QUORPKG_LOCAL std::string CreateTempExtractPath(const std::string& archive,
                                                    const PackageExtractParam& param, Context& context);
    /// In bytes; negative on failure.
    QUORPKG_LOCAL std::int64_t GetQbxExtractionSize(const std::string& archive, Context& context);
    QUORPKG_LOCAL bool ExtractQbx(const std::string& language, const std::string& archive,
                                  const std::string& extractDir, const PackageExtractParam& param,
                                  PackageExtractResult& result, Context& context);
    QUORPKG_LOCAL bool VerifyQbx(const std::string& language, const std::string& archive,
                                 const PackageExtractParam& param, PackageExtractResult& result,
                                 PackageVerifyResult& verifyResult, Context& context);

    PackageEventService& events_;
    LockService& locks_;
    ConfigurationService& configuration_;
    PackageInstalledService& installed_;
    PackageStartStopService& startStop_;
    PackageUninstallService& uninstall_;
    PackageQbxService& qbx_;
    PackageInfoService& info_;
    QUORPackageTool::PackageManager manager_;
};

} // namespace QUORPackageCore

namespace QUORPackageTool {

/// Grants the desktop applications of an installed package to the administrators, as its UI configuration
/// asks. `user` may be empty; when it names an administrator, that user gets a grant of their own too.
QUORPKG_API void SetupPackageAppPrivilege(const std::string& user, const PackageInfo& info);

} // namespace QUORPackageTool
