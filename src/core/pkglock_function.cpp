#include "quorpkg/locks.h"

#include "core/lock_failure.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/process_runner.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace QUORPackageCore {
namespace {

// Why the lock file cannot be had, or nothing. A missing one is made, as are the folders above it, so an
// unnamed file in the nearest folder that stands tells whether it can be.
std::string LockFileFailure(const std::string& path)
{
    if (const util::UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        file || errno == ELOOP) {
        return {};
    }
    int error = errno;
    for (std::string folder = util::DirName(path); error == ENOENT && folder.size() > 1;
         folder = util::DirName(folder)) {
        if (!util::IsPresent(folder)) {
            continue;
        }
        const util::UniqueFd unnamed(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (unnamed || errno == EOPNOTSUPP || errno == EISDIR) {
            return {};
        }
        error = errno;
    }
    return error == ENOENT ? std::string()
                           : util::Format("path=[%s] err=[%s]", path.c_str(), std::strerror(error));
}

} // namespace

std::string LockFailureCause(const std::vector<std::string>& names)
{
    if (geteuid() != 0) {
        return "it needs root";
    }
    std::vector<std::string> paths = {kGlobalLockPath};
    for (const std::string& name : names) {
        paths.push_back(PackageLockImpl::GetLockPath(name));
    }
    for (const std::string& path : paths) {
        if (std::string failure = LockFileFailure(path); !failure.empty()) {
            return failure;
        }
    }
    return {};
}

void SYSLOGWhoIsLockingTheFile(const std::string& path)
{
    using QUORUtils::ProcessRunner;
    ProcessRunner lslocks = util::Runner("/sbin/lslocks", {"/sbin/lslocks", "-r", "-n", "-u"});
    if (lslocks.run(ProcessRunner::Output::kCapture) == ProcessRunner::kNotStarted) {
        PKG_LOG(LOG_ERR, "Failed to popen /sbin/lslocks, msg=[%m]");
        return;
    }
    for (const std::string& line : util::Tokenize(lslocks.getCapturedOutput(), "\n")) {
        if (util::Contains(line, path)) {
            PKG_LOG(LOG_WARNING, "Lock is occupied by other process, path=[%s] process=[%s]", path.c_str(),
                    line.c_str());
        }
    }
}

} // namespace QUORPackageCore
