#include <quor/exec.h>

#include <quor/error.h>
#include <quor/process_runner.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <unistd.h>

int QLIBCExec(const std::string& program, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), program);
    return QLIBCExecv(program, std::move(arguments));
}

int QLIBCExecv(const std::string& program, std::vector<std::string> argv)
{
    const int status = QUORUtils::ProcessRunner(program, std::move(argv)).run();
    if (status < 0) {
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
    }
    return status;
}

pid_t QLIBCProcForkEx()
{
    std::fflush(nullptr);
    return fork();
}

bool QLIBCProcAlive(pid_t pid)
{
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) {
        return false;
    }
    // The state follows the program's name, which stands in parentheses and may hold any character.
    std::string status;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), status, '\0');
    const std::size_t nameEnd = status.rfind(')');
    return nameEnd == std::string::npos || status.compare(nameEnd, 3, ") Z") != 0;
}
