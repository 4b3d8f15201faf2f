#include "util/run.h"

#include "util/file.h"
#include "util/text.h"

#include <quor/error.h>
#include <quor/exec.h>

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

std::string ProcessStart(int pid)
{
    constexpr std::size_t kStatLimit = 4096;
    const auto stat =
        pid > 0 ? ReadRegularFile("/proc/" + std::to_string(pid) + "/stat", kStatLimit) : std::nullopt;
    // The command's name, in parentheses, may hold spaces; the start is the 20th field after it.
    const std::size_t end = stat ? stat->rfind(')') : std::string::npos;
    if (end == std::string::npos || end + 2 > stat->size()) {
        return {};
    }
    const std::vector<std::string> fields = Split(stat->substr(end + 2), " ");
    constexpr std::size_t kStartField = 19;
    return fields.size() > kStartField ? fields[kStartField] : std::string();
}

bool IsSameProcessRunning(int pid, const std::string& start)
{
    return QLIBCProcAlive(pid) && (start.empty() || ProcessStart(pid) == start);
}

} // namespace util
