#include "core/tmp_dirs.h"
#include "core/upgrade_record.h"
#include "lifecycle/extracted_archive.h"
#include "quorpkg/context.h"
#include "quorpkg/files.h"
#include "quorpkg/install.h"
#include "quorpkg/intents.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/qbx_service.h"
#include "quorpkg/server.h"
#include "quorpkg/tool.h"
#include "quorpkg/updates.h"
#include "server/pkgserver.h"
#include "tool/language.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/scope_exit.h"
#include "util/temporary.h"
#include "util/text.h"

#include <quor/task.h>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageServer {

using namespace QUORPackageCore;
using namespace QUORPackageTool;
using QUORPackageOperation::OperationContext;

namespace {

// A sweep that removes a download's folder as this process makes it again takes a few rounds, not the folder.
constexpr int kHoldAttempts = 8;

std::optional<PackageInstallParam> MakeInstallParam(const char* volume, bool start, const char* wizardAnswers)
{
    PackageInstallParam param;
    param.preferredVolume = util::OrEmpty(volume);
    param.startAfterInstall = start;
    if (*util::OrEmpty(wizardAnswers) != '\0') {
        std::string errors;
        auto answers = util::ParseJson(wizardAnswers, &errors);
        if (!answers) {
            // The answers often hold a password, so only their length is logged.
            PKG_LOG(LOG_ERR, "Failed to parse wizard attributes, msg=[%s] value=[%zu bytes]",
                    util::LogExcerpt(errors).c_str(), std::string_view(wizardAnswers).size());
            return std::nullopt;
        }
        param.installData = std::move(*answers);
    }
    return param;
}

/// For jsoncpp, no text is empty.
bool IsEmpty(const Json::Value& value)
{
    return value.empty() || value == "";
}

Json::Value UnlessEmpty(const Json::Value& value, const Json::Value& fallback)
{
    return IsEmpty(value) ? fallback : value;
}

void AddOutcomeDetails(const OperationContext& context, Json::Value& details)
{
    util::MakeObject(details);
    details["workerMessage"] = UnlessEmpty(context.GetError("worker_msg"), "");
    details["installReboot"] = UnlessEmpty(context.GetData("installReboot"), false);
    details["packageName"] = UnlessEmpty(context.GetData("packageName"), context.GetData("package"));
}

void AddFailureDetails(const OperationContext& context, Json::Value& details)
{
    const auto copy = [&](const char* key) { details[key] = context.GetError(key); };
    switch (context.GetErrorCode()) {
    case kErrVersionLimit:
    case kErrDowngrade:
        copy("curVersion");
        copy("insVersion");
        break;
    case kErrDependency:
    case kErrAffectsOthers:
        for (const char* key : {"deppkg", "brokenPkgs", "replacedPkgs"}) {
            if (!IsEmpty(context.GetError(key))) {
                copy(key);
            }
        }
        break;
    case kErrOsUnsupported:
        copy("current_os");
        copy("require_os");
        break;
    default:
        break;
    }
}

// The folder of the package's download, which everyone may write, and in it one of root's alone, with a name
// that nobody knows before, for the archive: held while the download and its install run, so that a sweep
// tells it from that of a killed one. Nobody else can name, read, swap or lock anything in that one.
bool MakeHeldDownloadFolder(const char* volume, const char* name, unsigned long long size,
                            std::string& folder)
{
    for (int attempt = 0; attempt < kHoldAttempts; ++attempt) {
        std::string shared;
        if (!PMSCreateDownloadTmpDir(volume, name, size, shared)) {
            return false;
        }
        folder = shared + '/' + kDownloadWorkPrefix + "XXXXXX";
        if (util::MakeHeldFolder(folder, 0700)) {
            return true;
        }
        // A sweep removed the shared folder as this process made it again.
        if (errno != ESTALE && errno != ENOENT) {
            break;
        }
    }
    PKG_LOG(LOG_ERR, "Failed to make the download folder, path=[%s] err=[%m]", folder.c_str());
    return false;
}

// The downloads folder in a temporary folder, when it and the folder above it are root's own: every user
// may write the temporary folder, and what lies in this one is removed.
util::UniqueFd OpenDownloads(const std::string& tmp)
{
    util::UniqueFd folder = util::OpenDirectoryAt(AT_FDCWD, tmp);
    for (const char* name : {"@quorpkg", "@download"}) {
        folder = folder ? util::OpenDirectoryAt(folder.Get(), name) : util::UniqueFd();
        struct stat status {};
        if (folder && (fstat(folder.Get(), &status) != 0 || status.st_uid != 0)) {
            return util::UniqueFd();
        }
    }
    return folder;
}

// Those that killed downloads left there, unless their task still waits for an install or holds the record of
// an upgrade that the next check finishes: removing the folder would remove the task with it. A task that a
// download killed before it began goes with its folder.
void SweepLeftDownloads(int downloads)
{
    const auto names = util::ListDirectory(downloads);
    for (const std::string& name : names.value_or(std::vector<std::string>())) {
        util::RemoveFolderUnlessHeld(downloads, name, kDownloadWorkPrefix, [&] {
            if (FindUpgradeRecord(name) || IsInstalling(name.c_str(), false)) {
                return false;
            }
            ForgetTaskWithoutData(name.c_str());
            return true;
        });
    }
}

// The task is written in the place of the package's intent, whose record of a killed upgrade the next check
// still needs should this download be killed too.
QVX::Task* NewDownloadTask(const char* name)
{
    const std::optional<UpgradeRecord> record = FindUpgradeRecord(name);
    const std::string id = DownloadTaskId(name);
    QVX::Task* task = GetNewTask(kPackageTaskOwner, id.c_str());
    if (task == nullptr) {
        PKG_LOG(LOG_ERR, "GetNewTask failed with task id '%s'", id.c_str());
    } else if (record && !RecordUpgrade(name, *record)) {
        PKG_LOG(LOG_WARNING, "Failed to keep the record of the upgrade in the download's task, pkg=[%s]",
                name);
    }
    return task;
}

/// A list entry to download into a folder of its own, under its task.
struct EntryDownload {
    const char* user;
    const char* volume;
    const char* name;
    const char* version;
    const char* language;
    unsigned long long size;
    const char* link;
    const char* md5;
    bool beta;

    /// Downloads the entry into a held folder with `room` bytes free, and hands the task, the folder and the
    /// archive to `use`. Neither the folder nor the task outlives the call.
    template <typename Use>
    bool Run(unsigned long long room, const Use& use) const
    {
        std::string folder;
        if (!MakeHeldDownloadFolder(volume, name, room, folder)) {
            return false;
        }
        SweepLeftDownloadFolders();
        // Also after a cancel: once the task is gone, nothing else knows of the folder. What others left in
        // the shared one goes with it.
        util::TempDir ownedFolder(util::DirName(folder));
        const std::unique_ptr<QVX::Task> task(NewDownloadTask(name));
        if (!task) {
            return false;
        }
        // The folder goes first: without the task, another process may start a download into it. The task
        // stands in the place of the package's intent, and stays while it holds the record that the next
        // check needs to finish an upgrade.
        const util::ScopeExit cleanUp([&] {
            ownedFolder = util::TempDir();
            if (!FindUpgradeRecord(name)) {
                task->remove();
            }
        });

        std::string archive;
        return InitDownload(task.get(), name, size, link, folder.c_str(), true, getpid(), beta) &&
               DownloadEntry(task.get(), user, name, version, link, md5, true, folder.c_str(), language,
                             archive) &&
               !isCanceled() && use(*task, folder, archive);
    }
};

// Read as an install reads it: from an extraction that the maker's signature covers, made safe for root.
std::optional<PackageInfo> ReadMakersInfo(const std::string& archive, const std::string& dir,
                                          PKG_INFO_ADDITIONAL mask)
{
    const int verdict = mkdir(dir.c_str(), 0700) == 0
                            ? Modules::getPackageQbxService().VerifyFile(archive, dir, "")
                            : PackageQbxService::kError;
    PackageInfo info;
    if (verdict != PackageQbxService::kOk || !SanitizeExtractedArchive(dir) ||
        !PMSLoadPKGInfoFile(dir, info, nullptr, mask)) {
        PKG_LOG(LOG_ERR, "Failed to read the maker's INFO of %s, verdict=[%d]", archive.c_str(), verdict);
        return std::nullopt;
    }
    return info;
}

// The entry goes on as C strings, which end at a NUL that a list's entry may hold: the name read up to it
// could be another package's.
bool IsWholeEntry(const PackageInfo& info)
{
    const auto whole = [](const std::string& text) { return text.find('\0') == std::string::npos; };
    if (!IsUsablePackageName(info.package) || !whole(info.version) || !whole(info.link) || !whole(info.md5)) {
        PKG_LOG(LOG_ERR, "Refuse an entry whose name is no package's or whose fields hold a NUL, pkg=[%s]",
                util::LogExcerpt(info.package).c_str());
        return FailWith(kErrGeneral);
    }
    return true;
}

} // namespace

void SweepLeftDownloadFolders()
{
    for (const std::string& tmp : EveryTmpDir()) {
        if (const util::UniqueFd downloads = OpenDownloads(tmp)) {
            SweepLeftDownloads(downloads.Get());
        }
    }
}

bool InstallEntry(const char* user, const char* volume, const char* name, const char* version,
                  const char* wizardAnswers, const char* language, unsigned long long size, const char* link,
                  const char* md5, bool start, bool beta)
{
    SetResult(kErrGeneral);
    if (!IsUsableName(name) || link == nullptr) {
        return false;
    }
    // Another process installs it, and this call installed nothing.
    if (IsInstalling(name, true)) {
        PKG_LOG(LOG_ERR, "Failed to install %s, another process downloads or installs it", name);
        return FailWith(kErrLockBusy);
    }
    return EntryDownload{user, volume, name, version, language, size, link, md5, beta}.Run(
        size, [&](QVX::Task& task, const std::string& folder, const std::string&) {
            const bool installed =
                Install(&task, user, volume, name, folder.c_str(), start, wizardAnswers, language);
            if (installed && !EndUpgradeRecord(name)) {
                PKG_LOG(LOG_WARNING, "Failed to end the record of the upgrade, pkg=[%s]", name);
            }
            return installed;
        });
}

std::optional<PackageInfo> ReadSignedEntryInfo(const char* user, const char* volume, const char* name,
                                               const char* version, const char* language,
                                               unsigned long long size, const char* link, const char* md5,
                                               PKG_INFO_ADDITIONAL mask)
{
    if (!IsUsableName(name) || link == nullptr || IsInstalling(name, true)) {
        return std::nullopt;
    }
    // The extraction lies beside the archive, and is about as large.
    const unsigned long long room = size > ULLONG_MAX / 2 ? ULLONG_MAX : 2 * size;
    std::optional<PackageInfo> info;
    EntryDownload{user, volume, name, version, language, size, link, md5, false}.Run(
        room, [&](QVX::Task&, const std::string& folder, const std::string& archive) {
            info = ReadMakersInfo(archive, folder + "/verified", mask);
            if (info && !IsArchiveOf(*info, name, util::OrEmpty(version))) {
                info.reset();
            }
            return info.has_value();
        });
    return info;
}

bool BackgroundInstall(const char* user, const char* volume, const char* name, const char*,
                       const char* wizardAnswers, const char* language, unsigned long long size,
                       const char* link, const char* md5, bool start, bool beta)
{
    return InstallEntry(user, volume, name, nullptr, wizardAnswers, language, size, link, md5, start, beta);
}

bool Install(QVX::Task*, const char* user, const char* volume, const char* name, const char* tmpFolder,
             bool start, const char* wizardAnswers, const char* language)
{
    if (!IsUsableName(name) || tmpFolder == nullptr) {
        return false;
    }
    // Only a download's own folder goes afterwards; any other is the caller's.
    const util::TempDir folder(IsDownloadFolder(tmpFolder) ? tmpFolder : "");
    const std::string archive = tmpFolder + ("/" + DownloadTaskId(name));
    const auto param = language != nullptr ? MakeInstallParam(volume, start, wizardAnswers) : std::nullopt;
    if (!param) {
        return false;
    }
    // Whatever lies there now would be installed in place of what was asked for, and could replace others.
    PackageInfo info;
    if (!PackageManager::queryPackageFileInfo(archive, info, kTypeNone, language) ||
        !IsArchiveOf(info, name, "")) {
        PKG_LOG(LOG_ERR, "Failed to install %s, the download holds [%s]", name, info.package.c_str());
        return false;
    }
    OperationContext context;
    return Modules::getPackageInstallService().Install(util::OrEmpty(user), language, archive, *param,
                                                       context);
}

bool DownloadInstatll(const char* user, const char* language, const char* volume, const char* wizardAnswers,
                      const PackageInfo& info)
{
    return IsWholeEntry(info) &&
           InstallEntry(user, volume, info.package.c_str(), info.version.c_str(), wizardAnswers, language,
                        info.size, info.link.c_str(), info.md5.c_str(), true, false);
}

bool StartOrDownloadInstall(const char* user, const char* language, const char* volume,
                            const char* wizardAnswers, const PackageInfo& info)
{
    if (!IsWholeEntry(info)) {
        return false;
    }
    PackageManager manager;
    switch (manager.getPkgStatus(info.package)) {
    case kStatusRunning:
        return true;
    case kStatusScriptExit1:
    case kStatusScriptExit2:
    case kStatusStopped:
    case kStatusNoControlScript:
        if (manager.serviceControl(kTypeStart, info.package, true, nullptr, nullptr, nullptr, true, true)) {
            return true;
        }
        PKG_LOG(LOG_ERR, "Failed to start package %s, err=%d\n", info.package.c_str(), manager.getResult());
        return FailWith(manager.getResult());
    case kStatusLimitVersion:
    case kStatusLimitSystem:
    case kStatusLimitNon:
        PKG_LOG(LOG_ERR, "cannot install a non-compatible package %s, err=%d\n", info.package.c_str(),
                getResult());
        return true;
    default:
        return DownloadInstatll(user, language, volume, wizardAnswers, info);
    }
}

bool InstallQbxImpl(const char* user, const char* archive, const char* volume, bool start,
                    const char* wizardAnswers, const char* language, std::string& scriptMessage,
                    PKG_ERRCODE& errorCode, Json::Value& details, bool skipDependencyCheck,
                    bool requireSignature)
{
    const auto fail = [&](int code) {
        errorCode = static_cast<PKG_ERRCODE>(code);
        return false;
    };
    if (*util::OrEmpty(archive) == '\0') {
        return fail(kErrGeneral);
    }
    if (!IsFileExists(archive)) {
        return fail(kErrFileNotFound);
    }
    auto param = MakeInstallParam(volume, start, wizardAnswers);
    if (!param) {
        return fail(kErrGeneral);
    }
    param->refuseIfOthersAffected = !skipDependencyCheck;
    param->signatureRequired = requireSignature;
    param->notifyOnFailure = false;

    OperationContext context;
    const bool installed = Modules::getPackageInstallService().Install(
        util::OrEmpty(user), LanguageOrDefault(language), archive, *param, context);
    AddOutcomeDetails(context, details);
    scriptMessage = QUORPackageOperation::GetScriptMessage(context).asString();
    if (!installed) {
        AddFailureDetails(context, details);
        return fail(context.GetErrorCode());
    }
    util::RemoveTree(archive);
    return true;
}

} // namespace QUORPackageServer
