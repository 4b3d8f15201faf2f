#include "core/lock_failure.h"
#include "core/notify.h"
#include "quorpkg/archive_checks.h"
#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/server.h"
#include "server/curl_library.h"
#include "server/pkgcurltool.h"
#include "server/pkgserver.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/task.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace QUORPackageServer {

using namespace QUORPackageCore;
using namespace QUORPackageTool;

namespace {

constexpr int kProgressDone = 1;
constexpr int kProgressFailed = -1;
// The task is read and written once for each buffer, so small ones would slow a fast line down.
constexpr long kReceiveBufferBytes = 512L * 1024;
// What an archive whose entry declares no size may come to: more than any package needs.
constexpr std::uint64_t kLargestArchive = 4ULL * 1024 * 1024 * 1024;
// What a download leaves free on its volume, for the install that follows and for everyone else.
constexpr std::uint64_t kFreeSpaceMargin = 128ULL * 1024 * 1024;
// The slowest average rate at which a store is waited for, after a start that may be slow. A real store sends
// far faster; one that trickles just above the stall guard would otherwise hold the package lock for weeks.
constexpr std::uint64_t kSlowestBytesPerSecond = 8ULL * 1024;
constexpr auto kSlowStart = std::chrono::seconds(120);
// The longest that any download runs, whatever size the store declares: a time bound that the store chose
// would be no bound.
constexpr auto kLongestDownload = std::chrono::hours(3);

/// The transfer of one archive into its file, with the progress in its task.
class ArchiveTransfer {
public:
    ArchiveTransfer(QVX::Task& task, const char* url) : task_(task), url_(url) {}

    bool Run(const std::string& name, const std::string& path)
    {
        return CreateFile(path) && transfer_ && SetRequest(name) && SetCallbacks() && Perform() &&
               IsAnswered() && CloseFile(path);
    }

private:
    // Everyone may write in the download folder, so whatever lies there under this name is not opened.
    bool CreateFile(const std::string& path)
    {
        unlink(path.c_str());
        file_ = util::UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        sink_.fd = file_.Get();
        if (!file_) {
            PKG_LOG(LOG_ERR, "Failed to open temp file [%s] [%m]", path.c_str());
        }
        // The list tells how large the archive is; a server that sends more is not believed.
        const std::int64_t size = DeclaredSize();
        sink_.limit = size > 0 ? static_cast<std::uint64_t>(size) : kLargestArchive;
        sink_.keepFree = kFreeSpaceMargin;
        deadline_ =
            std::chrono::steady_clock::now() +
            std::min<std::chrono::seconds>(
                kSlowStart + std::chrono::seconds(sink_.limit / kSlowestBytesPerSecond), kLongestDownload);
        return sink_.fd >= 0;
    }

    std::int64_t DeclaredSize() const
    {
        task_.reload();
        const auto size = util::OptionalTextMember(task_.getProperty("data"), "size");
        return size ? util::LeadingInt64(*size) : 0;
    }

    bool SetRequest(const std::string& name)
    {
        PackageInfo installed;
        const bool upgrade = PackageManager().getPackageInfo(name, installed, nullptr, InfoMask::kAllButIcon);
        mode_ = upgrade ? "upgrade" : "install";

        QueryParams query{{"mode", mode_}, {"pkg_version", upgrade ? installed.version : ""}};
        // The device describes itself to the store that it is configured with, not to any host a link names.
        const bool described = !IsOfTheStore(url_) || SetDeviceQueryParams(query);
        query.erase("arch");
        query.erase("timezone");
        std::string queryUrl;
        if (!described || !GetQueryUrl(transfer_.Handle(), url_, query, queryUrl)) {
            PKG_LOG(LOG_ERR, "Failed to get query url, %s", util::WithoutCredentials(url_).c_str());
            return false;
        }
        return transfer_.Open(queryUrl.c_str());
    }

    bool SetCallbacks()
    {
        const auto check = [](const char* what, CURLcode code) {
            if (code != CURLE_OK) {
                PKG_LOG(LOG_ERR, "Failed to set %s, code=%d, err=%s", what, code, CurlError(code));
            }
            return code == CURLE_OK;
        };
        CURL* handle = transfer_.Handle();
        CurlSetOption(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        return check("write data", transfer_.WriteTo(sink_)) &&
               check("progress option", CurlSetOption(handle, CURLOPT_NOPROGRESS, 0L)) &&
               check("progress function", CurlSetOption(handle, CURLOPT_XFERINFOFUNCTION, ReportProgress)) &&
               check("progress data", CurlSetOption(handle, CURLOPT_XFERINFODATA, this));
    }

    // Ends an attempt that falls behind the slowest average rate, or that outlasts the whole download's time.
    static int ReportProgress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
    {
        auto& transfer = *static_cast<ArchiveTransfer*>(self);
        const auto clock = std::chrono::steady_clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock - transfer.attemptStart_);
        if (clock > transfer.deadline_ ||
            (elapsed > kSlowStart &&
             static_cast<std::uint64_t>(std::max<curl_off_t>(now, 0)) <
                 kSlowestBytesPerSecond * static_cast<std::uint64_t>(elapsed.count()))) {
            PKG_LOG(LOG_ERR, "Failed to download package, %lld bytes in %lld seconds, url=%s",
                    static_cast<long long>(now), static_cast<long long>(elapsed.count()),
                    util::WithoutCredentials(transfer.url_).c_str());
            return 1;
        }
        return DownloadProgressCallback(&transfer.task_, total, now, 0, 0);
    }

    bool Perform()
    {
        for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
            attemptStart_ = std::chrono::steady_clock::now();
            const CURLcode code = transfer_.Perform();
            if (!PMSIsCurlRetRetryable(code)) {
                return Succeeded("curl perform", code);
            }
            PKG_LOG(LOG_WARNING, "curl failed to download, curl ret=%d", code);
            if (!RestartFile(sink_)) {
                return false;
            }
            PauseBetweenAttempts();
        }
        // The last status decides. After a 200 the file is empty, and so is reported as a broken package.
        return true;
    }

    bool IsAnswered() const
    {
        long status = 0;
        if (!Succeeded("curl_easy_getinfo",
                       CurlGetInfo(transfer_.Handle(), CURLINFO_RESPONSE_CODE, &status))) {
            return false;
        }
        if (status != kHttpOk) {
            PKG_LOG(LOG_ERR, "Failed to download package, httpResponseCode=%ld, url=%s, mode=%s", status,
                    util::WithoutCredentials(url_).c_str(), mode_);
        }
        return status == kHttpOk;
    }

    bool CloseFile(const std::string& path)
    {
        if (!file_.Close()) {
            PKG_LOG(LOG_ERR, "Failed to close temp file [%s] [%m]", path.c_str());
            return false;
        }
        return true;
    }

    bool Succeeded(const char* call, CURLcode code) const
    {
        if (code != CURLE_OK) {
            PKG_LOG(LOG_ERR, "Failed to %s, code=%d, err=%s, url=%s, mode=%s", call, code, CurlError(code),
                    util::WithoutCredentials(url_).c_str(), mode_);
        }
        return code == CURLE_OK;
    }

    QVX::Task& task_;
    const char* url_;
    const char* mode_ = "";
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::steady_clock::time_point attemptStart_;
    util::UniqueFd file_;
    FileSink sink_;
    Transfer transfer_;
};

const char* InstallKind(const std::string& package)
{
    PackageManager manager;
    bool running = false;
    if (manager.getServiceStatus(package, running, false)) {
        return "upgrading";
    }
    return manager.getResult() == kErrNotInstalled ? "installing" : "repairing";
}

/// One call of DownloadPackage. The members are its arguments.
struct Download {
    QVX::Task* task;
    const char* user;
    const char* name;
    /// The version of the entry, or null when the caller did not name it.
    const char* version;
    const char* url;
    const char* md5;
    bool keepTask;
    const char* folder;
    const char* language;

    bool Run(std::string& path) const
    {
        if (task == nullptr || name == nullptr || url == nullptr || folder == nullptr ||
            language == nullptr) {
            return Fail();
        }
        RegisterCancel();
        task->setProperty("progress", kProgressBegun);
        // A transfer takes as long as the store makes it, and the package's operations go on meanwhile: the
        // lock is asked for before and held after it. The caller names the package, so its lock file is made
        // only for the name of the archive that came.
        if (!IsLockFree()) {
            return FailAsBusy();
        }
        path = std::string(folder) + "/" + task->getTaskId();
        if (!Fetch(path)) {
            return false;
        }
        PackageInfo info;
        if (!VerifySum(path) || !ReadInfo(path, info) || !IsWhatWasAsked(path, info)) {
            return false;
        }
        const auto lock = Modules::getPackageLockService().TryLockByName(name);
        if (!lock->IsLocked()) {
            SetResult(kErrLockBusy);
            return FailAsBusy();
        }
        Json::Value outcome;
        outcome["id"] = info.package;
        outcome["version"] = info.version;
        outcome["installing"] = true;
        outcome["status"] = InstallKind(info.package);
        UpdateTaskData(*task, outcome);
        Finish(kProgressDone);
        return true;
    }

    bool IsLockFree() const
    {
        // Asking about a name that has no lock file makes none.
        auto& locks = Modules::getPackageLockService();
        const bool free = !locks.IsLockedByName(name) || locks.TryLockByName(name)->IsLocked();
        if (!free) {
            SetResult(kErrLockBusy);
        }
        return free;
    }

    bool Fetch(const std::string& path) const
    {
        const std::string shown = util::WithoutCredentials(url);
        util::Log(LOG_INFO, "QUORPKG: download %s %s Begin download", name, shown.c_str());
        const bool transferred = ArchiveTransfer(*task, url).Run(name, path);
        const bool canceled = DropTaskIfCanceled();
        if (!transferred) {
            SetResult(kErrTransfer);
            return Fail();
        }
        util::Log(LOG_INFO, "QUORPKG: download %s %s End download", name, shown.c_str());
        return !canceled;
    }

    bool VerifySum(const std::string& path) const
    {
        if (*util::OrEmpty(md5) != '\0' && !PMSCompareCheckSum(path.c_str(), md5)) {
            PKG_LOG(LOG_ERR, "Failed to verify the package %s by MD5 %s", path.c_str(), md5);
            return FailAsBroken();
        }
        return !DropTaskIfCanceled();
    }

    bool ReadInfo(const std::string& path, PackageInfo& info) const
    {
        if (!PackageManager::queryPackageFileInfo(path, info, kTypeNone, language)) {
            PKG_LOG(LOG_ERR, "Faild to download %s", util::WithoutCredentials(url).c_str());
            return FailAsBroken();
        }
        return true;
    }

    // Installing another package than the one asked for would also let it replace what it names.
    bool IsWhatWasAsked(const std::string& path, const PackageInfo& info) const
    {
        if (IsArchiveOf(info, name, util::OrEmpty(version))) {
            return true;
        }
        PKG_LOG(LOG_ERR, "Failed to download %s, it holds %s %s, not %s %s",
                util::WithoutCredentials(url).c_str(), info.package.c_str(), info.version.c_str(), name,
                util::OrEmpty(version));
        unlink(path.c_str());
        return FailAsBroken();
    }

    bool DropTaskIfCanceled() const
    {
        const bool canceled = isCanceled();
        if (canceled) {
            task->remove();
        }
        return canceled;
    }

    bool FailAsBroken() const
    {
        Json::Value failure;
        failure["sec"] = "pkgmgr";
        failure["key"] = "pkgmgr_pkg_broken";
        return Fail(failure);
    }

    // As an install's refusal does: a lock file that cannot be had at all is named with its errno, and a
    // lock that another operation holds with that holder.
    bool FailAsBusy() const
    {
        const std::string cause = LockFailureCause({name});
        Json::Value failure;
        failure["cause"] = cause.empty() ? LockHolderCause({name}) : cause;
        return Fail(failure);
    }

    bool Fail(Json::Value failure = {}) const
    {
        if (isCanceled()) {
            return false;
        }
        NotifyDesktop(user != nullptr ? user : kAdministrators, "PkgMgr_DownloadPkgFail",
                      {{"%PKG_NAME%", util::OrEmpty(name)}});
        if (folder != nullptr && IsDownloadFolder(folder)) {
            util::RemoveTree(folder);
        }
        if (task != nullptr) {
            failure["success"] = false;
            task->setProperty("progress", kProgressFailed);
            UpdateTaskData(*task, failure);
            Finish(kProgressFailed);
        }
        return false;
    }

    void Finish(int progress) const
    {
        if (keepTask || isCanceled()) {
            return;
        }
        task->setProperty("progress", progress);
        if (!task->finish(false)) {
            PKG_LOG(LOG_ERR, "Failed to write progress.");
        }
    }
};

} // namespace

bool IsArchiveOf(const PackageInfo& info, const std::string& name, const std::string& version)
{
    return info.package == name && (version.empty() || info.version == version);
}

bool DownloadEntry(QVX::Task* task, const char* user, const char* name, const char* version, const char* url,
                   const char* md5, bool keepTask, const char* tmpFolder, const char* language,
                   std::string& path)
{
    // The folder may have been built from such a name, so even the clean-up of a failure is left out.
    if (name != nullptr && !IsUsableName(name)) {
        return false;
    }
    return Download{task, user, name, version, url, md5, keepTask, tmpFolder, language}.Run(path);
}

bool DownloadPackage(QVX::Task* task, const char* user, const char* name, const char* url, const char* md5,
                     bool keepTask, const char* tmpFolder, const char* language, std::string& path)
{
    return DownloadEntry(task, user, name, nullptr, url, md5, keepTask, tmpFolder, language, path);
}

} // namespace QUORPackageServer
