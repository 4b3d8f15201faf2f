#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/export.h"

#include <json/forwards.h>

#include <string>
#include <vector>

namespace QVX {
class Task;
}

namespace QUORPackageTool {
struct PackageInfo;
}

/// The older interface to the package servers. A package name that is not a single path component makes a
/// function fail before it touches anything.
namespace QUORPackageServer {

// Requests

/// One request of the older list interface; `reply` becomes the body. With a null `url` it is a GET to the
/// default server, in interface version 2 and then 1. Each member of `params` travels as its JSON text.
QUORPKG_API bool PMSQueryPkgServer(std::string language, std::string& reply, const char* url, bool post,
                                   const Json::Value& params);

/// Fetches and parses the recommendation list that the default server's script of that name gives.
QUORPKG_API bool PMSGetRecommendPkgList(const char* language, const char* scriptName, Json::Value& list);

/// Registers the signing keyrings of a feed. Anything but a non-empty array removes its registration.
QUORPKG_API bool PMSUpdatePkgServerKey(const std::string& feedUrl, Json::Value keyrings);

// Lists and lookups. `force` bypasses the list caches; `official` chooses the official store over the feeds.

/// The official store's list, with its entries in the arrays "packages" and "beta_packages".
QUORPKG_API bool PMSQueryQuorPkgServer(bool force, const char* language, Json::Value& out);
/// Appends the entries of the feeds to the array `out`, the stable ones first.
QUORPKG_API bool PMSQueryOtherPkgServer(bool force, const char* language, Json::Value& out);

/// The list entry of one package in one channel, the stable one unless `beta`.
QUORPKG_API bool GetPackageInfoFromServer(const std::string& name, Json::Value& entry, bool official,
                                          const std::string& language, bool beta);
QUORPKG_API bool GetPackageInfoFromServer(const std::string& name, Json::Value& entry, bool official,
                                          const std::string& language);

/// A text that callers keep for each list and locale.
QUORPKG_API bool LoadPkglistHash(const std::string& locale, bool official, std::string& hash);
QUORPKG_API bool SavePkglistHash(const std::string& locale, bool official, const std::string& hash);

/// `found` becomes the stable entries, in name order, that the store's history has for these versions.
QUORPKG_API bool PMSGetPkgListFromServer(const char* language,
                                         const std::vector<QUORPackageTool::PackageInfo>& wanted,
                                         std::vector<QUORPackageTool::PackageInfo>& found);
/// Replaces `info` by the store's entry for it. getResult tells a failure: 263 for a bad argument, 295 for a
/// failed lookup, 255 when the store did not answer with exactly one package.
QUORPKG_API bool PMSGetPkgFromServer(const char* language, QUORPackageTool::PackageInfo& info);

/// Whether the official store or a feed has an update of an installed package.
QUORPKG_API bool PMSCheckUpgrade(bool force, const char* name, const char* language);

// Downloads. The task of one is "@QUORPKG_DOWNLOAD_" + the package name, of the owner "@administrators".

/// Writes the first "data" and "progress" of a download task, and calls RegisterCancel. `installsAtOnce`
/// says that the process `pid` goes on to install the archive.
QUORPKG_API bool InitDownload(QVX::Task* task, const char* name, unsigned long long size,
                              const char* remoteLink, const char* tmpFolder, bool installsAtOnce, int pid,
                              bool beta);
/// The same for the stable channel.
QUORPKG_API bool InitDownload(QVX::Task* task, const char* name, unsigned long long size,
                              const char* remoteLink, const char* tmpFolder, bool installsAtOnce, int pid);

/// Downloads an archive into `tmpFolder` under the package's lock, checks it against `md5` (unless that is
/// null or empty) and reads its INFO; `path` becomes its path. A failure is shown to `user` (null for the
/// administrators) and in the task, and removes the folder. Unless `keepTask`, the task is marked finished.
QUORPKG_API bool DownloadPackage(QVX::Task* task, const char* user, const char* name, const char* url,
                                 const char* md5, bool keepTask, const char* tmpFolder, const char* language,
                                 std::string& path);

/// Whether another live process works on the package or, unless `skipFileRule`, a complete download waits for
/// its install. A task for which neither holds is removed, with its folder.
QUORPKG_API bool IsInstalling(const char* name, bool skipFileRule);

/// From now on SIGTERM does not end the process, but quietly cancels its downloads and their installs.
QUORPKG_API void RegisterCancel();
/// Once true, it stays so.
QUORPKG_API bool isCanceled();

/// The PKG_ERRCODE of the last failure in this process. It means nothing after a success.
QUORPKG_API int getResult();

// Installs. `volume` and `wizardAnswers`, a JSON text, may be null.

/// Downloads and installs a package and returns when that is done, leaving neither task nor download behind.
/// Also true, at once, when another process is installing it. `displayName` is not used.
QUORPKG_API bool BackgroundInstall(const char* user, const char* volume, const char* name,
                                   const char* displayName, const char* wizardAnswers, const char* language,
                                   unsigned long long size, const char* link, const char* md5, bool start,
                                   bool beta);

/// Installs what DownloadPackage left in `tmpFolder`, and removes that folder. `task` is not used.
QUORPKG_API bool Install(QVX::Task* task, const char* user, const char* volume, const char* name,
                         const char* tmpFolder, bool start, const char* wizardAnswers, const char* language);

/// BackgroundInstall of a server's entry, which is then started.
QUORPKG_API bool DownloadInstatll(const char* user, const char* language, const char* volume,
                                  const char* wizardAnswers, const QUORPackageTool::PackageInfo& info);

/// Starts the package, or installs it when it is missing or broken. One that the version-limit list keeps
/// from starting is left alone, and the result is true.
QUORPKG_API bool StartOrDownloadInstall(const char* user, const char* language, const char* volume,
                                        const char* wizardAnswers, const QUORPackageTool::PackageInfo& info);

/// Installs a local archive and, on success, removes it. `details` gains "workerMessage", "installReboot",
/// "packageName" and the particulars of a failure; `errorCode` is written only on failure.
QUORPKG_API bool InstallQbxImpl(const char* user, const char* archive, const char* volume, bool start,
                                const char* wizardAnswers, const char* language, std::string& scriptMessage,
                                QUORPackageTool::PKG_ERRCODE& errorCode, Json::Value& details,
                                bool skipDependencyCheck, bool requireSignature);

} // namespace QUORPackageServer
