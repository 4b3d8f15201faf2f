#include <quor/fileop.h>

#include "support.h"

#include <quor/error.h>
#include <quor/file.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool MakeFolder(const std::string& path, uid_t uid, gid_t gid, mode_t mode)
{
    if (mkdir(path.c_str(), mode) != 0) {
        const int error = errno;
        const bool exists = QLIBCFileCheckDir(path);
        errno = error == EEXIST ? ENOTDIR : error;
        return exists;
    }
    // Through a descriptor, in case the owner of the parent puts a link in the folder's place.
    const platform::Descriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder >= 0 && fchown(folder, uid, gid) == 0 && fchmod(folder, mode) == 0;
}

} // namespace

int QUORFSMkdirP(const std::string& path, uid_t uid, gid_t gid, mode_t mode)
{
    if (QLIBCFileCheckDir(path)) {
        return 0;
    }
    std::size_t end = 0;
    do {
        end = path.find('/', end + 1);
        if (!MakeFolder(path.substr(0, end), uid, gid, mode)) {
            QLIBC_SET_ERROR(CoreError::kMkdirFailed);
            return -1;
        }
    } while (end != std::string::npos);
    return 0;
}
