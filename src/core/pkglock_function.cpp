#include "quorpkg/locks.h"

#include "util/log.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/process_runner.h>

namespace QUORPackageCore {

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
