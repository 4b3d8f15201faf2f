#pragma once

#include "quorpkg/errcode.h"
#include "util/file.h"

#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace Json {
class Value;
}

namespace QUORPackageOperation {
class OperationContext;
}

namespace QUORUtils {
class ProcessRunner;
}

namespace QUORPackageTool {

/// A fresh folder of mode 0755 to unpack members of an archive into; empty when none can be made.
util::TempDir MakeWorkingDirectory(std::string* failure = nullptr);

/// Whether the package's target, var and tmp lead to folders, on a volume that can be written.
bool IsPackageTreeUsable(const std::string& name);

struct PackageInfo;

/// A file operation of the library's own, done in this process, and the command that would do the same.
struct FileOperation {
    std::string command;        // as the package's log names it
    std::string path;           // what a failure names
    std::function<bool()> work; // false with errno set
};

/// Does the operations in order, each between the Begin and End lines of its command in the package's log,
/// which is opened once for all, with the status that the command would have, so that the log reads as if the
/// commands had run. The first that fails writes its cause, "path=[...] err=[...]", between its lines and
/// into `cause`, logs nothing else, and ends the run. Gives how many were done.
std::size_t DoAndWriteCommandLog(const PackageInfo& info, PKG_INSTALLATION_TYPE type,
                                 std::span<const FileOperation> operations, std::string* cause = nullptr);

/// Makes the files that a package's script writes at fixed names anew for the account that the script runs
/// as, its privilege read from `dir` (empty for the installed package's): the message file when
/// `tempLogFile` is that, and the progress file of an install or upgrade. PMSPrepareScriptEnv does this for
/// the installed package.
void PrepareScriptFiles(const PackageInfo& info, PKG_INSTALLATION_TYPE type, const std::string* tempLogFile,
                        const std::string& dir);
/// PMSPrepareScriptEnv for a script whose package's tree is at `dir` (empty for the installed package's), as
/// one that runs from an archive: its files are made for that tree's account alone.
void PrepareScriptEnvFrom(const std::string& dir, const PackageInfo& info, QUORUtils::ProcessRunner& runner,
                          const char* language, const std::string* tempLogFile, PKG_INSTALLATION_TYPE type,
                          const Json::Value* extraEnv, const char* volume, const char* tempQbxFile,
                          const char* userName);
/// Removes the progress file once the operation that the interface watches through it has ended, also one
/// that a killed install left.
void RemoveProgressFile(const std::string& package);
/// Removes the message and progress files of every package that is gone, also those that killed operations
/// left. The caller holds the global lock, so that no install is in its scripts meanwhile.
void SweepScriptFiles();
/// What a script wrote into such a file, read only if it is still the one made; other files as they are.
std::optional<std::string> ReadScriptFile(const std::string& path, std::size_t limit);

/// Where the output of the package's scripts goes.
std::string PackageLogPath(const std::string& package);
/// Beside the context's latest script, when it failed: the package's log as "log", and as "output" the last
/// lines that the script wrote there, if any, for the person who has to find out why; and as "cause" why the
/// script at `script` could not be started, where it could not.
void NoteScriptOutput(QUORPackageOperation::OperationContext& context, const std::string& package,
                      const std::string& script);

/// The cause of an operation that failed since the package's script `script`, at `path`, ended with `status`:
/// why it could not start, where it could not, or else how it ended and where its output is.
std::string ScriptFailure(const std::string& script, const std::string& path, int status,
                          const std::string& package);

/// strftime in local time; empty when the time cannot be converted.
[[gnu::format(strftime, 2, 0)]] std::string FormatLocalTime(std::time_t time, const char* format);

} // namespace QUORPackageTool
