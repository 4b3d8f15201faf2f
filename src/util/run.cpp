#include "util/run.h"

#include <quor/error.h>

namespace util {

QUORUtils::ProcessRunner Runner(std::string program, std::vector<std::string> argv)
{
    QUORUtils::ProcessRunner runner(std::move(program), std::move(argv));
    runner.addEnv("PATH", kSystemSearchPath);
    return runner;
}

int RunTool(const std::string& program, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), program);
    const int status = Runner(program, std::move(arguments)).run();
    if (status < 0) {
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
    }
    return status;
}

} // namespace util
