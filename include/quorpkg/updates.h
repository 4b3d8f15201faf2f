#pragma once

#include "quorpkg/export.h"
#include "quorpkg/package_info.h"

#include <string>

namespace QVX {
class Task;
class TaskMgr;
} // namespace QVX

namespace QUORPackageTool {

/// Sets `additional["available_operation"]` to what the user may do with an installed package: "start" or
/// "redirect", and one of "upgrade", "repair" and "forcereplaced". It goes by `additional["status_origin"]`
/// and the two filtered server lists, either of which may be null.
QUORPKG_API void DumpAvaiableOperation(const PackageInfo& info, const Json::Value& officialList,
                                       const Json::Value& otherList, Json::Value& additional);

/// Sets `result` to an array of the entries, of the official list or of the other sources', that update or
/// repair one of `installedPackages`; with `sortByDependency` each follows those it depends on.
/// False, with `result` unchanged, when the list cannot be had or sorted.
QUORPKG_API bool getUpdatableRepairablePackageList(bool forceRefresh, bool officialList, std::string language,
                                                   bool wantUpdatable, bool wantRepairable,
                                                   PackageBasicInfoMap& installedPackages,
                                                   Json::Value& result, bool sortByDependency,
                                                   bool includeBeta);

/// The background task of that id, or null. The caller deletes it.
QUORPKG_API QVX::Task* GetTaskWithTaskMgr(QVX::TaskMgr taskManager, const char* taskId);
/// A new background task, or null. The caller deletes it.
QUORPKG_API QVX::Task* GetNewTask(const char* owner, const char* taskId);

} // namespace QUORPackageTool
