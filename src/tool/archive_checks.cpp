/*
 * Checks a package archive in two independent ways: by its signature, and by the MD5 digest of the
 * payload inside it. Both work in a temporary directory and go through the archive service. The
 * digest is computed by the openssl tool and read from its printed output.
 */
#include "quorpkg/archive_checks.h"

#include "lifecycle/extracted_archive.h"
#include "quorpkg/files.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/qbx_service.h"
#include "tool/pkgtool.h"
#include "util/log.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/process_runner.h>

namespace QUORPackageTool {

using QUORPackageCore::Modules;
using QUORPackageCore::PackageQbxService;

// Success is kErrSignatureVerified, in spite of its prefix. A failed working directory and any
// verdict not listed below both give kErrVerifyFailed, so callers cannot tell them apart.
int PackageManager::verifyPackageSignature(const char* archivePath)
{
    const util::TempDir work = MakeWorkingDirectory();
    if (!work) {
        PKG_LOG(LOG_ERR, "Failed to generate temp filename");
        return kErrVerifyFailed;
    }
    switch (Modules::getPackageQbxService().VerifyFile(util::OrEmpty(archivePath), work.Path(), "INFO")) {
    case PackageQbxService::kOk:
        return kErrSignatureVerified;
    case PackageQbxService::kNotMakers:
        return kErrUnknownPublisher;
    case PackageQbxService::kBrokenSignature:
        return kErrSignatureBroken;
    default:
        return kErrVerifyFailed;
    }
}

bool PackageManager::verifyPackageTgzFile(const std::string& archivePath, const char* expectedMd5)
{
    using QUORPackageCore::kPayloadArchiveName;
    if (archivePath.empty()) {
        PKG_LOG(LOG_ERR, "Wrong parameters, file name should not be empty");
        return false;
    }
    const util::TempDir work = MakeWorkingDirectory();
    if (!work) {
        PKG_LOG(LOG_ERR, "Failed to generate temp dir [%m]");
        return false;
    }
    // Without an expected digest nothing is extracted, and true says nothing about the archive's
    // content.
    if (expectedMd5 == nullptr) {
        return true;
    }
    // Here any verdict but kOk is a failure. The extracted members are sanitized before the
    // payload is opened, since a member could be a link to some other file.
    if (Modules::getPackageQbxService().ExtractFile(archivePath, work.Path(), kPayloadArchiveName) !=
            PackageQbxService::kOk ||
        !QUORPackageCore::SanitizeExtractedArchive(work.Path())) {
        PKG_LOG(LOG_ERR, "Failed to extract the package.tgz in %s", archivePath.c_str());
        return false;
    }
    const std::string payload = work.Path() + "/" + kPayloadArchiveName;
    if (!PMSCompareCheckSum(payload.c_str(), expectedMd5)) {
        PKG_LOG(LOG_ERR, "Failed to verify %s", payload.c_str());
        return false;
    }
    return true;
}

bool PMSCompareCheckSum(const char* filePath, const char* expectedMd5)
{
    constexpr char kOpenSsl[] = "/usr/bin/openssl";
    constexpr std::string_view kBeforeDigest = "= ";
    if (filePath == nullptr || expectedMd5 == nullptr || !QUORPackageCore::IsFileExists(filePath)) {
        return false;
    }
    // The double dash ends the options, so a path that starts with a dash is still taken as a
    // file.
    QUORUtils::ProcessRunner openSsl = util::Runner(kOpenSsl, {kOpenSsl, "md5", "--", filePath});
    openSsl.run(QUORUtils::ProcessRunner::Output::kCapture);
    const std::string line = util::Trim(openSsl.getCapturedOutput());
    if (line.empty()) {
        PKG_LOG(LOG_ERR, "%s failed, path=%s", kOpenSsl, filePath);
        return false;
    }
    // The file's name comes first, and may hold anything.
    const std::size_t at = line.rfind(kBeforeDigest);
    if (at == std::string::npos) {
        PKG_LOG(LOG_ERR, "Invalid output");
        return false;
    }
    // For a file named a= b the output is MD5(a= b)= followed by the digest; searching from the
    // end finds the last separator, and skipping its two characters leaves the digest. The
    // comparison is case sensitive and openssl prints lower case, so the expected digest must be
    // lower case too.
    return line.substr(at + kBeforeDigest.size()) == expectedMd5;
}

} // namespace QUORPackageTool
