#include "quor/task.h"

#include "quor/file.h"
#include "quor/fileop.h"
#include "support.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace QVX {
namespace {

// Root's state, where only root can make it.
constexpr char kRegistry[] = "/run/QVXTaskMgr";
constexpr char kLockName[] = "tasks";

bool IsRegistryRoots()
{
    struct stat status {};
    return lstat(kRegistry, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0;
}

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string OwnerFolder(const std::string& owner)
{
    return kRegistry + ('/' + owner);
}

// Null unless the file holds a sound record.
Json::Value Load(const std::string& path)
{
    const auto text = IsRegistryRoots() ? platform::ReadText(path) : std::nullopt;
    Json::Value record;
    if (!text || !Json::Reader().parse(*text, record, false) || !record.isObject()) {
        return {};
    }
    for (const char* section : {"private", "property"}) {
        if (!record[section].isObject()) {
            record[section] = Json::objectValue;
        }
    }
    return record;
}

bool Save(const std::string& path, const Json::Value& record)
{
    return platform::ReplaceText(path, Json::FastWriter().write(record));
}

bool MakeFolder(const std::string& path)
{
    return QUORFSMkdirP(path, kKeepOwner, kKeepGroup, 0755) == 0;
}

} // namespace

Task::Task(Unloaded, const std::string& owner, const std::string& taskId)
    : taskId_(taskId), path_(OwnerFolder(owner) + '/' + taskId)
{
    if (!IsPlainName(owner) || !IsPlainName(taskId)) {
        throw std::runtime_error("invalid task name " + path_);
    }
}

Task::Task(const std::string& owner, const std::string& taskId) : Task(Unloaded{}, owner, taskId)
{
    record_["private"]["pid"] = getpid();
    record_["private"]["finished"] = false;
    record_["property"] = Json::objectValue;
    if (!MakeFolder(kRegistry) || !IsRegistryRoots() || !MakeFolder(OwnerFolder(owner)) ||
        !Save(path_, record_)) {
        throw std::runtime_error("cannot create task " + path_);
    }
}

bool Task::reload()
{
    record_ = Load(path_);
    return !record_.isNull();
}

Json::Value Task::getProperty(const std::string& key) const
{
    return unsaved_.get(key, record_["property"][key]);
}

bool Task::setProperty(const std::string& key, const Json::Value& value)
{
    unsaved_[key] = value;
    return updating_ || Store(false);
}

void Task::beginUpdate()
{
    updating_ = true;
}

bool Task::endUpdate()
{
    updating_ = false;
    return Store(false);
}

bool Task::finish(bool removeRecord)
{
    return removeRecord ? remove() : Store(true);
}

bool Task::remove()
{
    const platform::Descriptor lock = platform::WaitForLock(kLockName);
    record_ = Json::Value();
    return IsRegistryRoots() && (unlink(path_.c_str()) == 0 || errno == ENOENT);
}

bool Task::Store(bool finished)
{
    const platform::Descriptor lock = platform::WaitForLock(kLockName);
    const Json::Value changes = std::exchange(unsaved_, Json::Value());
    if (!reload()) {
        return false;
    }
    for (const std::string& key : changes.getMemberNames()) {
        record_["property"][key] = changes[key];
    }
    if (finished) {
        record_["private"]["finished"] = true;
    }
    return Save(path_, record_);
}

TaskMgr::TaskMgr(std::string owner) : owner_(std::move(owner)) {}

bool TaskMgr::hasTask(const std::string& taskId) const
{
    return IsPlainName(owner_) && IsPlainName(taskId) && IsRegistryRoots() &&
           QLIBCFileExist(OwnerFolder(owner_) + '/' + taskId);
}

std::unique_ptr<Task> TaskMgr::getTask(const std::string& taskId) const
{
    std::unique_ptr<Task> task(new Task(Task::Unloaded{}, owner_, taskId));
    if (!task->reload()) {
        throw std::runtime_error("cannot read task " + task->path_);
    }
    return task;
}

} // namespace QVX
