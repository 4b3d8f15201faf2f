#pragma once

#include <json/value.h>

#include <memory>
#include <string>

// The registry of background tasks: one JSON file /run/QVXTaskMgr/<owner>/<id> for each. The creating process
// and the "finished" mark lie under "private", the properties under "property".

namespace QVX {

class Task {
public:
    /// Creates the record, for the calling process, in place of any earlier one. Throws std::runtime_error.
    Task(const std::string& owner, const std::string& taskId);

    const char* getTaskId() const { return taskId_.c_str(); }

    /// Reads the record again. When it is gone the task has no properties, and the result is false.
    bool reload();
    /// Null when absent.
    Json::Value getProperty(const std::string& key) const;
    /// Stores the value in the record as it is now on disk; between beginUpdate and endUpdate, at the end.
    bool setProperty(const std::string& key, const Json::Value& value);
    void beginUpdate();
    /// False when the record cannot be written. One that was removed is not brought back.
    bool endUpdate();

    /// Marks the record finished; with `removeRecord` it is removed instead.
    bool finish(bool removeRecord);
    bool remove();

private:
    friend class TaskMgr;
    struct Unloaded {};
    Task(Unloaded, const std::string& owner, const std::string& taskId);

    bool Store(bool finished);

    std::string taskId_;
    std::string path_;
    Json::Value record_;
    Json::Value unsaved_;
    bool updating_ = false;
};

/// The tasks of one owner.
class TaskMgr {
public:
    explicit TaskMgr(std::string owner);

    bool hasTask(const std::string& taskId) const;
    /// Opens an existing task. Throws std::runtime_error when it is missing or unreadable.
    std::unique_ptr<Task> getTask(const std::string& taskId) const;

private:
    std::string owner_;
};

} // namespace QVX
