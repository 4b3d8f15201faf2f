#include "lifecycle/extracted_archive.h"

#include "tool/package_paths.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <cerrno>
#include <cstring>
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
    std::string cause;
    return SanitizeExtractedArchive(dir, cause);
}

bool SanitizeExtractedArchive(const std::string& dir, std::string& cause)
{
    const auto archive = QUORPackageTool::PackagePaths::At(dir);
    std::vector<std::string> members = {
        archive.Info(), archive.Payload(), archive.File(kPayloadArchiveName), archive.File(kSmallIconName),
        archive.Conf(), archive.Scripts(), archive.File(kLargeIconName),      archive.Wizards(),
    };
    const auto failed = [&](const std::string& path) {
        const int error = errno;
        PKG_LOG(LOG_ERR, "Failed to lay out the archive's members, path=[%s] (%m)", path.c_str());
        cause = util::Format("path=[%s] err=[%s] The extracted archive could not be made safe to read: "
                             "check that volume, then try again.",
                             path.c_str(), std::strerror(error));
        return false;
    };

    const bool hasConf = util::IsRealDirectory(archive.Conf());
    if (hasConf) {
        const auto names = util::ListDirectory(archive.Conf());
        if (!names) {
            return failed(archive.Conf());
        }
        for (const std::string& name : *names) {
            members.push_back(archive.Conf() + "/" + name);
        }
    }

    for (const std::string& member : members) {
        if (!IsPlainOrAbsent(member)) {
            PKG_LOG(LOG_ERR, "Failed to accept a link or special file, path=[%s]", member.c_str());
            cause = util::Format("%s: the archive holds a link, a special file or a file with a second name "
                                 "in place of this member: pack the file itself.",
                                 member.substr(dir.size() + 1).c_str());
            return false;
        }
    }

    // The workers would release, as root, whatever such a record names.
    if (hasConf && !util::RemoveTree(archive.ResourceOwn())) {
        return failed(archive.ResourceOwn());
    }
    // Root reads a pin as its own word.
    if (!util::RemoveTree(archive.Pins())) {
        return failed(archive.Pins());
    }
    return true;
}

} // namespace QUORPackageCore
