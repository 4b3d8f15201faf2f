/*
 * Keeps the state of a package download in a QVX task, so that other processes can see its
 * progress and tell whether it is still alive. InitDownload fills the task's data and progress and
 * then sets up cancelling. DownloadProgressCallback and UpdateTaskData change the task as the work
 * goes on. IsInstalling later judges the stored process and file, and clears away what a dead
 * download left. The cancel flag and the last result code are process-wide and shared by all
 * downloads in the process.
 */
#include "core/upgrade_record.h"

#include "quorpkg/intents.h"
#include "quorpkg/server.h"
#include "quorpkg/updates.h"
#include "server/pkgserver.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/exec.h>
#include <quor/task.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageServer {

using namespace QUORPackageTool;

namespace {

std::atomic<bool> gCanceled = false;
std::atomic<PKG_ERRCODE> gResult = kErrNone;

void CancelSignalHandler(int)
{
    // A signal can interrupt the process at a point where a lock is held, so the handler may only
    // touch an atomic that needs no lock.
    static_assert(std::atomic<bool>::is_always_lock_free);
    gCanceled = true;
}

// When the process started, in clock ticks since boot; empty once it is gone. Anyone may come to have a
// number that a killed process had, but not its start.
bool IsRunByAnotherProcess(const Json::Value& data)
{
    const int pid = util::ConvertMember(data, "pid", util::AsInt, 0);
    const std::string start = util::StringMember(data, "pid_start");
    // A task without its start was an older library's, whose process is gone with it.
    return pid != getpid() && !start.empty() && util::IsSameProcessRunning(pid, start);
}

// True for a finished download that still has to be installed. A missing "blqinst" counts as true
// and a missing "size" fails, so incomplete data never counts as waiting. With size "1000", a file
// of 1000 bytes is waiting and one of 999 is not.
bool IsWaitingForInstall(const Json::Value& data, const std::string& archive)
{
    const auto size = util::OptionalTextMember(data, "size");
    struct stat status {};
    return !util::ConvertMember(data, "blqinst", util::AsBool, true) && size &&
           stat(archive.c_str(), &status) == 0 && status.st_size >= util::LeadingInt64(*size);
}

} // namespace

void SetResult(PKG_ERRCODE code)
{
    gResult = code;
}

// Lets a caller record the code and leave in one statement, as in return FailWith(code).
bool FailWith(PKG_ERRCODE code)
{
    SetResult(code);
    return false;
}

int getResult()
{
    return gResult;
}

void RegisterCancel()
{
    struct sigaction action {};
    action.sa_handler = CancelSignalHandler;
    // System calls that the signal interrupts are resumed where the system allows it, so a cancel
    // shows through isCanceled() rather than as a failed read or write.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

bool isCanceled()
{
    return gCanceled;
}

bool IsUsableName(const char* name)
{
    return name != nullptr && util::IsPlainName(name);
}

std::string DownloadTaskId(const std::string& name)
{
    return QUORPackageCore::kPackageTaskIdPrefix + name;
}

// Accepts <own>/@quorpkg/@download/<name>, with the last three levels each passing IsOwnFolder,
// and work folders below such a folder, which are checked by recursing into their parent.
// IsInstalling relies on this before it deletes a whole tree.
bool IsDownloadFolder(const std::string& folder)
{
    if (util::BaseName(folder).starts_with(kDownloadWorkPrefix)) {
        return util::IsOwnFolder(folder) && IsDownloadFolder(util::DirName(folder));
    }
    const std::string downloads = util::DirName(folder);
    const std::string own = util::DirName(downloads);
    return util::IsPlainName(util::BaseName(folder)) && util::BaseName(downloads) == "@download" &&
           util::BaseName(own) == "@quorpkg" && util::IsOwnFolder(own) && util::IsOwnFolder(downloads) &&
           util::IsOwnFolder(folder);
}

bool InitDownload(QVX::Task* task, const char* name, unsigned long long size, const char* remoteLink,
                  const char* tmpFolder, bool installsAtOnce, int pid, bool beta)
{
    if (task == nullptr || !IsUsableName(name) || remoteLink == nullptr || tmpFolder == nullptr) {
        return false;
    }
    Json::Value data;
    data["id"] = name;
    data["name"] = name;
    data["size"] = std::to_string(size);
    data["tmp_folder"] = tmpFolder;
    // Everyone may read the task, and the link may carry a token.
    data["remote_link"] = util::WithoutCredentials(remoteLink);
    data["pid"] = pid;
    data["pid_start"] = util::ProcessStart(pid);
    data["taskid"] = task->getTaskId();
    data["success"] = true;
    data["installing"] = false;
    data["blqinst"] = installsAtOnce;
    data["beta"] = beta;

    // Progress and data are set within one update, and its outcome is known only from endUpdate().
    // On failure the SIGTERM handler is not installed.
    task->beginUpdate();
    task->setProperty("progress", kProgressBegun);
    task->setProperty("data", data);
    if (!task->endUpdate()) {
        PKG_LOG(LOG_ERR, "Failed to write progress.");
        return false;
    }
    RegisterCancel();
    return true;
}

bool InitDownload(QVX::Task* task, const char* name, unsigned long long size, const char* remoteLink,
                  const char* tmpFolder, bool installsAtOnce, int pid)
{
    return InitDownload(task, name, size, remoteLink, tmpFolder, installsAtOnce, pid, false);
}

void UpdateTaskData(QVX::Task& task, const Json::Value& values)
{
    // Reloading first keeps members that another process has written since this object was read.
    // The merge is by top-level name: {"installing": true} changes that member and leaves
    // "success" as it was, while a nested object is replaced whole.
    task.reload();
    Json::Value data = task.getProperty("data");
    util::MakeObject(data);
    for (const std::string& name : values.getMemberNames()) {
        data[name] = values[name];
    }
    task.setProperty("data", data);
}

int DownloadProgressCallback(void* task, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    QVX::Task& download = *static_cast<QVX::Task*>(task);
    download.reload();
    if (download.getProperty("data").isNull()) {
        PKG_LOG(LOG_ERR, "Failed to read data.");
        download.remove();
        // Any value but 0 makes libcurl abort the transfer, so a download whose task has lost its
        // data stops here.
        return -1;
    }

    // libcurl reports a total of 0 while the size is unknown, which must not be divided by. 50 of
    // 200 bytes gives 0.25, and the cap holds the value at 1.0 if more arrives than was announced.
    const double fraction = total > 0 && now > 0
                                ? std::min(static_cast<double>(now) / static_cast<double>(total), 1.0)
                                : kProgressBegun;
    // libcurl calls this often, even when nothing has moved, so an unchanged fraction is not
    // written again. A failed write is only logged and the transfer goes on.
    if (util::AsDouble(download.getProperty("progress")) != fraction &&
        !download.setProperty("progress", fraction)) {
        PKG_LOG(LOG_ERR, "Failed to write progress.");
    }
    return 0;
}

// Not a mere query: when it finds neither a running process nor a waiting file, it removes the
// task and its folder. The calling process does not count as running, so its own task can be
// cleared too. With skipFileRule, a finished file that waits for its install does not count
// either.
bool IsInstalling(const char* name, bool skipFileRule)
{
    if (!IsUsableName(name)) {
        return false;
    }
    const QVX::TaskMgr tasks(QUORPackageCore::kPackageTaskOwner);
    const std::string id = DownloadTaskId(name);
    const std::unique_ptr<QVX::Task> task(tasks.hasTask(id) ? GetTaskWithTaskMgr(tasks, id.c_str())
                                                            : nullptr);
    const Json::Value data = task ? task->getProperty("data") : Json::Value();
    if (data.isNull()) {
        return false;
    }

    const std::string folder = util::StringMember(data, "tmp_folder");
    if (IsRunByAnotherProcess(data) || (!skipFileRule && IsWaitingForInstall(data, folder + "/" + id))) {
        return true;
    }
    // The task stands in the place of the package's intent, whose record of a killed upgrade the check that
    // repeats it needs.
    if (!QUORPackageCore::FindUpgradeRecord(name)) {
        task->remove();
    }
    // The path comes from the task's data, so it must have the shape of a download folder before
    // the tree is deleted.
    if (IsDownloadFolder(folder)) {
        util::RemoveTree(folder);
    }
    return false;
}

// Covers the case that IsInstalling leaves alone, as that returns early when the data is null. A
// task that stands for an upgrade record is kept here as well.
void ForgetTaskWithoutData(const char* name)
{
    const QVX::TaskMgr tasks(QUORPackageCore::kPackageTaskOwner);
    const std::string id = DownloadTaskId(name);
    const std::unique_ptr<QVX::Task> task(tasks.hasTask(id) ? GetTaskWithTaskMgr(tasks, id.c_str())
                                                            : nullptr);
    if (task && task->getProperty("data").isNull() && !QUORPackageCore::FindUpgradeRecord(name)) {
        task->remove();
    }
}

} // namespace QUORPackageServer
