#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Program execution of the core system library. To read a program's output, use QUORUtils::ProcessRunner.

/// Runs the program without a shell, waits and discards its output. Gives its exit status, 128 plus the
/// signal when it was killed, or -1 with the core error set when it could not be started.
int QLIBCExec(const std::string& program, std::vector<std::string> arguments = {});

/// The same, with a vector that begins with the child's argument zero.
int QLIBCExecv(const std::string& program, std::vector<std::string> argv);

/// Returns like fork. Buffered output is written first, so that the child cannot repeat it.
pid_t QLIBCProcForkEx();

/// False for a pid of 0 or less, and for a process that has ended but was not yet waited for.
bool QLIBCProcAlive(pid_t pid);
