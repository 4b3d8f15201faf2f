#include "lifecycle/extracted_archive.h"
#include "lifecycle/pkgqbx.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/qbx_service.h"
#include "tool/pkgtool.h"
#include "util/log.h"

namespace QUORPackageTool {
namespace {

bool ExtractInfo(const std::string& archive, const std::string& directory)
{
    QUORPackageCore::PackageQbxService& archives = QUORPackageCore::Modules::getPackageQbxService();
    if (archives.ExtractFile(archive, directory, "INFO") != 0) {
        PKG_LOG(LOG_ERR, "Failed to extract package INFO, from=[%s] to=[%s] cause=[%s]", archive.c_str(),
                directory.c_str(), QUORPackageCore::LastArchiveToolFailure().c_str());
        return false;
    }
    // An archive need not have one.
    archives.ExtractFile(archive, directory, "conf");
    // Nothing has checked the archive yet, and root would read what its members link to.
    return QUORPackageCore::SanitizeExtractedArchive(directory);
}

} // namespace

bool PackageManager::queryPackageFileInfo(const std::string& archive, PackageInfo& info,
                                          PKG_INSTALLATION_TYPE /*type*/, const char* language)
{
    if (archive.empty()) {
        PKG_LOG(LOG_ERR, "Wrong parameters, filename should not be empty");
        return false;
    }
    const util::TempDir work = MakeWorkingDirectory();
    if (!work) {
        PKG_LOG(LOG_ERR, "Failed to generate temp filename");
        return false;
    }
    if (!ExtractInfo(archive, work.Path()) ||
        !PMSLoadPKGInfoFile(work.Path(), info, language, InfoMask::kAll)) {
        PKG_LOG(LOG_ERR, "Failed to query info, qbx=[%s]", archive.c_str());
        return false;
    }
    return true;
}

} // namespace QUORPackageTool
