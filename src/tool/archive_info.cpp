#include "tool/archive_info.h"

#include "lifecycle/extracted_archive.h"
#include "lifecycle/pkgqbx.h"
#include "metadata/info_refusal.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/qbx_service.h"
#include "tool/package_paths.h"
#include "tool/pkgtool.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ftw.h>
#include <optional>
#include <sys/stat.h>

namespace QUORPackageTool {
namespace {

// What the archive tool said of the archive, without its name and status.
std::string ArchiveToolsComplaint()
{
    const std::string& failure = QUORPackageCore::LastArchiveToolFailure();
    constexpr std::string_view kTool = "quorarchive: ";
    const std::size_t said = failure.find(kTool);
    return said == std::string::npos ? failure : failure.substr(said + kTool.size());
}

// Nothing has checked the archive yet, and root would read what its members link to.
bool SanitizedMembers(const std::string& directory, std::string& cause)
{
    if (std::string why; !QUORPackageCore::SanitizeExtractedArchive(directory, why)) {
        cause = "its members cannot be laid out: " + why;
        return false;
    }
    return true;
}

// An archive packed from the folder above its members holds them below a folder of their own. Looked for only
// once INFO is missing, by unpacking the rest.
std::string InfoBelowTop(QUORPackageCore::PackageQbxService& archives, const std::string& archive,
                         const std::string& directory)
{
    if (archives.ExtractFile(archive, directory, "") != 0) {
        return {};
    }
    for (const std::string& name : util::ListDirectory(directory).value_or(std::vector<std::string>())) {
        if (struct stat status{};
            lstat(util::Format("%s/%s/INFO", directory.c_str(), name.c_str()).c_str(), &status) == 0) {
            return util::Format(", but it holds %s/INFO: pack the members at the archive's top, as tar cf "
                                "ARCHIVE -C %s .",
                                name.c_str(), name.c_str());
        }
    }
    return {};
}

// Below this size the archive is extracted whole, in one pass of the tool, which reads and hashes all of it
// for each member that it is asked for anyway: writing the rest costs less than starting a second pass.
constexpr off_t kOnePassSize = 1 << 20;

thread_local bool secondNameFound = false;

// Whether a file below `path`, or `path` itself, has a second name. A member that the pass over all of them
// gives so may stand alone where the tool extracts it alone, and the other way round.
bool HoldsSecondNames(const std::string& path)
{
    constexpr int kDescriptors = 16;
    secondNameFound = false;
    const auto look = [](const char*, const struct stat* status, int kind, FTW*) {
        secondNameFound = kind == FTW_F && status->st_nlink > 1;
        return secondNameFound ? 1 : 0;
    };
    return util::IsPresent(path) && nftw(path.c_str(), look, kDescriptors, FTW_PHYS) != 0;
}

// The pass over the whole of a small archive, in a folder of its own.
struct WholePass {
    util::TempDir folder;
    struct stat before {};
    int verdict = QUORPackageCore::PackageQbxService::kError;
};

// One pass over the whole of a small archive, into a folder beside `directory`, with its INFO and conf moved
// into `directory` as the passes for each would give them. Nothing, with nothing of it left, where that pass
// fails, gives no INFO or gives either a second name: the passes for each member then tell why, or leave out
// a conf that cannot be had alone, as they did before.
std::optional<WholePass> ExtractInfoInOnePass(QUORPackageCore::PackageQbxService& archives,
                                              const std::string& archive, const std::string& directory)
{
    using QUORPackageCore::PackageQbxService;
    WholePass pass;
    if (stat(archive.c_str(), &pass.before) != 0 || pass.before.st_size >= kOnePassSize) {
        return std::nullopt;
    }
    pass.folder =
        util::TempDir(QUORPackageCore::MakeExtractionFolder(util::DirName(util::DirName(directory)), 0700));
    if (!pass.folder) {
        return std::nullopt;
    }
    pass.verdict = archives.VerifyFile(archive, pass.folder.Path(), "");
    const PackagePaths from = PackagePaths::At(pass.folder.Path());
    const PackagePaths to = PackagePaths::At(directory);
    if ((pass.verdict == PackageQbxService::kOk || pass.verdict == PackageQbxService::kNotMakers) &&
        util::IsPresent(from.Info()) && !HoldsSecondNames(from.Info()) && !HoldsSecondNames(from.Conf()) &&
        std::rename(from.Info().c_str(), to.Info().c_str()) == 0 &&
        (!util::IsPresent(from.Conf()) || std::rename(from.Conf().c_str(), to.Conf().c_str()) == 0)) {
        return pass;
    }
    // The passes for each member begin in the folder as they would have.
    util::RemoveTree(to.Info());
    util::RemoveTree(to.Conf());
    return std::nullopt;
}

// INFO and conf go back to the rest of the pass, which the install of the archive then takes.
void KeepForTheInstall(const std::string& archive, const std::string& directory, WholePass& pass)
{
    const PackagePaths from = PackagePaths::At(directory);
    const PackagePaths to = PackagePaths::At(pass.folder.Path());
    if (std::rename(from.Info().c_str(), to.Info().c_str()) == 0 &&
        (!util::IsPresent(from.Conf()) || std::rename(from.Conf().c_str(), to.Conf().c_str()) == 0)) {
        QUORPackageCore::KeepWholeExtraction(archive, pass.before, pass.folder.Keep(), pass.verdict);
    }
}

bool ExtractInfo(const std::string& archive, const std::string& directory, std::optional<WholePass>& pass,
                 std::string& cause)
{
    QUORPackageCore::PackageQbxService& archives = QUORPackageCore::Modules::getPackageQbxService();
    if ((pass = ExtractInfoInOnePass(archives, archive, directory))) {
        return SanitizedMembers(directory, cause);
    }
    if (const int verdict = archives.ExtractFile(archive, directory, "INFO"); verdict != 0) {
        PKG_LOG(LOG_ERR, "Failed to extract package INFO, from=[%s] to=[%s] cause=[%s]", archive.c_str(),
                directory.c_str(), QUORPackageCore::LastArchiveToolFailure().c_str());
        cause = verdict == QUORPackageCore::PackageQbxService::kBrokenSignature
                    ? "its signature does not match its content, which changed after it was signed"
                    : ArchiveToolsComplaint();
        if (verdict != QUORPackageCore::PackageQbxService::kBrokenSignature) {
            cause += InfoBelowTop(archives, archive, directory);
        }
        return false;
    }
    // An archive need not have one.
    archives.ExtractFile(archive, directory, "conf");
    return SanitizedMembers(directory, cause);
}

} // namespace

bool ReadArchiveInfo(const std::string& archive, PackageInfo& info, const char* language, std::string& cause,
                     bool installNext)
{
    if (archive.empty()) {
        PKG_LOG(LOG_ERR, "Wrong parameters, filename should not be empty");
        cause = "no archive is named";
        return false;
    }
    // The tool's own words for a file that is not there are a programmer's.
    struct stat status {};
    if (stat(archive.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        cause =
            !S_ISREG(status.st_mode) && status.st_mode != 0 ? "it is no regular file" : std::strerror(errno);
        return false;
    }
    std::string failure;
    const util::TempDir work = MakeWorkingDirectory(&failure);
    if (!work) {
        PKG_LOG(LOG_ERR, "Failed to generate temp filename");
        // The archive is not at fault: the volume of the temporary folder, full or read only, is.
        cause = "not for a fault of its own, as the folder to read it in cannot be made: " + failure;
        return false;
    }
    std::optional<WholePass> pass;
    if (!ExtractInfo(archive, work.Path(), pass, cause)) {
        return false;
    }
    if (!PMSLoadPKGInfoFile(work.Path(), info, language, InfoMask::kAll)) {
        PKG_LOG(LOG_ERR, "Failed to query info, qbx=[%s]", archive.c_str());
        const std::string& refusal = LastInfoRefusal();
        cause = "its INFO is not valid" + (refusal.empty() ? std::string() : ": " + refusal);
        return false;
    }
    if (pass && installNext) {
        KeepForTheInstall(archive, work.Path(), *pass);
    }
    return true;
}

bool PackageManager::queryPackageFileInfo(const std::string& archive, PackageInfo& info,
                                          PKG_INSTALLATION_TYPE /*type*/, const char* language)
{
    std::string cause;
    return ReadArchiveInfo(archive, info, language, cause, false);
}

} // namespace QUORPackageTool
