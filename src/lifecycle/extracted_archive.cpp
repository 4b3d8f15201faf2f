#include "lifecycle/extracted_archive.h"

#include "tool/package_paths.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace QUORPackageCore {
namespace {

bool IsPlainOrAbsent(const std::string& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT;
    }
    // A second name elsewhere in the archive would hand the file to the package's user.
    return S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && status.st_nlink == 1);
}

} // namespace

bool SanitizeExtractedArchive(const std::string& dir)
{
    const auto archive = QUORPackageTool::PackagePaths::At(dir);
    std::vector<std::string> members = {
        archive.Info(), archive.Payload(), archive.File(kPayloadArchiveName), archive.File(kSmallIconName),
        archive.Conf(), archive.Scripts(), archive.File(kLargeIconName),      archive.Wizards(),
    };

    const bool hasConf = util::IsRealDirectory(archive.Conf());
    if (hasConf) {
        const auto names = util::ListDirectory(archive.Conf());
        if (!names) {
            PKG_LOG(LOG_ERR, "Failed to list archive member, path=[%s] err=[%m]", archive.Conf().c_str());
            return false;
        }
        for (const std::string& name : *names) {
            members.push_back(archive.Conf() + "/" + name);
        }
    }

    for (const std::string& member : members) {
        if (!IsPlainOrAbsent(member)) {
            PKG_LOG(LOG_ERR, "Failed to accept a link or special file, path=[%s]", member.c_str());
            return false;
        }
    }

    // The workers would release, as root, whatever such a record names.
    if (hasConf && !util::RemoveTree(archive.ResourceOwn())) {
        PKG_LOG(LOG_ERR, "Failed to remove %s (%m)", archive.ResourceOwn().c_str());
        return false;
    }
    // Root reads a pin as its own word.
    if (!util::RemoveTree(archive.Pins())) {
        PKG_LOG(LOG_ERR, "Failed to remove %s (%m)", archive.Pins().c_str());
        return false;
    }
    return true;
}

} // namespace QUORPackageCore
