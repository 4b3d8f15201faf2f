#pragma once

#include "quorpkg/workers/worker.h"

#include <json/value.h>

#include <string>

namespace QUORPackageTool::Resource {

/// Copies the package's notification texts ("texts_dir" of `request`) as root's, and tags their categories
/// with the ids of "app_privileges". 0 when they are in place, else -1.
QUORPKG_API int InstallNotificationTexts(const ActionInfo& info, const Json::Value& request);
/// Puts "AppId: <id>" before each "Category:" line of a mails file whose category has an application:
/// `categories` maps a category to its id, with the default id under "__strDefaultAppId__".
QUORPKG_API void TagMailCategories(const std::string& path, const Json::Value& categories);
/// Enters the package in the notification configuration, enabled or not. 0, or -1 when the configuration's
/// lock is busy or it cannot be written.
QUORPKG_API int UpdateNotificationConfig(const ActionInfo& info, bool enabled);
/// Has the notification tools read the texts again; with a package's name they also announce its new texts.
QUORPKG_API void RunNotificationTools(const std::string& name);

/// "sysnotify" at install: copies the notification texts of "texts_dir", tags their categories with the ids
/// of "app_privileges", and enters the package in the notification configuration.
class QUORPKG_API SysnotifyInstallWorker : public QUOR::PkgUtils::IWorker {
public:
    ~SysnotifyInstallWorker() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

/// "sysnotify" at start and stop: switches the package's notifications on and off, and restores its texts
/// when they are gone.
class QUORPKG_API Sysnotify : public QUOR::PkgUtils::IWorker {
public:
    Sysnotify();
    ~Sysnotify() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    bool IsUpdatable() override;
    bool Update(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
