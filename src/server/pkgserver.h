#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/http_client.h"
#include "quorpkg/package_info.h"
#include "server/pkgcurltool.h"

#include <curl/system.h>

#include <optional>
#include <string>

namespace QVX {
class Task;
}

// What the units of the older interface share.
namespace QUORPackageServer {

/// The "progress" of a download that has begun. It is not 0, which would read as no download at all.
inline constexpr double kProgressBegun = 1e-05;

/// Sets the result code, and gives false.
bool FailWith(QUORPackageTool::PKG_ERRCODE code);
void SetResult(QUORPackageTool::PKG_ERRCODE code);

/// Whether a package name from a caller or a server may become part of a path.
bool IsUsableName(const char* name);

/// Names both the task of a package's download and the archive in its folder.
std::string DownloadTaskId(const std::string& name);
/// Leads the name of the folder of root's alone in which a download of this library works, in the folder that
/// the download is given. No package's name has it.
inline constexpr char kDownloadWorkPrefix[] = "@work.";
/// Whether a folder is one that a download was given: "@quorpkg/@download/NAME" in a temporary folder, or one
/// in that whose name kDownloadWorkPrefix leads, each of them root's. Only such a folder is ever removed with
/// what it holds.
bool IsDownloadFolder(const std::string& folder);

/// Removes the task of the package's download when it holds no download yet. Only for a sweep that found no
/// live download of the package: the task's process was killed before it could write the download in.
void ForgetTaskWithoutData(const char* name);

/// Removes the folders that killed downloads left in every temporary folder, but for those whose task still
/// waits for an install; a live download holds its own.
void SweepLeftDownloadFolders();

/// Whether an archive's INFO names the package `name` and, unless `version` is empty, that version.
bool IsArchiveOf(const QUORPackageTool::PackageInfo& info, const std::string& name,
                 const std::string& version);
/// DownloadPackage of a list entry, which also refuses an archive of another version than `version`, unless
/// that is null or empty.
bool DownloadEntry(QVX::Task* task, const char* user, const char* name, const char* version, const char* url,
                   const char* md5, bool keepTask, const char* tmpFolder, const char* language,
                   std::string& path);
/// BackgroundInstall of a list entry, with the same check of its version.
bool InstallEntry(const char* user, const char* volume, const char* name, const char* version,
                  const char* wizardAnswers, const char* language, unsigned long long size, const char* link,
                  const char* md5, bool start, bool beta);

/// The INFO of a list entry's archive, read with `mask`, once the download is what the entry names and the
/// archive is the maker's: what an install of the entry would take as the archive's own account. Nothing
/// of the download stays behind.
std::optional<QUORPackageTool::PackageInfo> ReadSignedEntryInfo(const char* user, const char* volume,
                                                                const char* name, const char* version,
                                                                const char* language, unsigned long long size,
                                                                const char* link, const char* md5,
                                                                PKG_INFO_ADDITIONAL mask);

/// Sets the members of `values` in the task's "data".
void UpdateTaskData(QVX::Task& task, const Json::Value& values);

/// libcurl's progress function, for the QVX::Task `task`. It aborts a transfer whose task has lost its data.
int DownloadProgressCallback(void* task, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t);

/// Adds the keys that describe the device.
bool SetDeviceQueryParams(QUORPackageTool::QueryParams& query);
/// Whether the URL leads to the store that the system is configured with, the only host the device describes
/// itself to.
bool IsOfTheStore(const std::string& url);

/// The language of the system's mails, in which lists are read when nobody is there to name one.
std::string GetMailLanguage();

} // namespace QUORPackageServer
