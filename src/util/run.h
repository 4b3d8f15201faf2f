#pragma once

#include <quor/process_runner.h>

#include <string>
#include <vector>

/// What root starts. A maker's package may link a command into /usr/local/bin, which a host's search path may
/// put first: the programs that the library starts look up the names they run in the system's folders alone,
/// and a package's scripts in those first, so that a name that the system has, now or after an update, is
/// always the system's command.
namespace util {

inline constexpr char kSystemSearchPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";
/// A package's scripts may also run the commands that the maker's packages link.
inline constexpr char kScriptSearchPath[] = "/usr/sbin:/usr/bin:/sbin:/bin:/usr/local/sbin:/usr/local/bin";

/// A runner of the program with the system's search path; `argv` begins with the child's argument zero.
QUORUtils::ProcessRunner Runner(std::string program, std::vector<std::string> argv);

/// Runs the program with these arguments and waits; gives its exit status, or a negative number with the
/// core error set when it could not be started.
int RunTool(const std::string& program, std::vector<std::string> arguments = {});

/// When the process of that number started, in clock ticks since the boot, as the kernel tells it; empty when
/// there is none. With the number it names one process: a later one of that number, such as one that a local
/// user forked until the numbers came round, started later.
std::string ProcessStart(int pid);
/// Whether the process that started at `start` with that number still runs. A record without a start, which
/// an older library wrote, is taken at its number.
bool IsSameProcessRunning(int pid, const std::string& start);

} // namespace util
