#include "quorpkg/queue.h"

#include "quorpkg/files.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"

#include <quor/exec.h>

#include <algorithm>
#include <unistd.h>

namespace QUORPackageCore {
namespace {

constexpr char kQueuePath[] = "/run/quorpkg/queue";
// The queue file itself cannot carry the lock: it is replaced by every change, and removed when empty.
constexpr char kLockPath[] = "/run/quorpkg/queue.lock";
constexpr int kPidOfEntryWithoutOne = 999;

util::UniqueFd LockQueue()
{
    if (!MakeDirectoryForFile(kQueuePath, 0755)) {
        PKG_LOG(LOG_ERR, "Failed to make directory, path=[%s]", kQueuePath);
    }
    return util::LockFile(kLockPath);
}

// Always an object with the array "queue".
Json::Value ReadDocument()
{
    Json::Value document = util::LoadJsonFile(kQueuePath).value_or(Json::Value());
    util::MakeArray(util::MakeObject(document)["queue"]);
    return document;
}

bool WriteEntries(Json::Value entries)
{
    if (entries.empty()) {
        unlink(kQueuePath);
        return true;
    }
    Json::Value document;
    document["queue"] = std::move(entries);
    return util::SaveJsonFile(kQueuePath, document);
}

bool Matches(const Json::Value& entry, const std::string& package, const std::string& action)
{
    return util::TextMember(entry, "package") == package && util::TextMember(entry, "action") == action;
}

// A process that is gone serves none of its entries, and nobody else takes them up: such as a killed check's.
Json::Value LiveEntries(const Json::Value& entries)
{
    Json::Value live(Json::arrayValue);
    for (const Json::Value& entry : entries) {
        if (QLIBCProcAlive(util::ConvertMember(entry, "pid", util::AsInt, kPidOfEntryWithoutOne))) {
            live.append(entry);
        }
    }
    return live;
}

} // namespace

bool PackageOperationQueueServiceImpl::Enqueue(const std::string& package, const std::string& action)
{
    const util::UniqueFd lock = LockQueue();
    if (!lock) {
        return false;
    }
    Json::Value document = ReadDocument();
    Json::Value& entry = document["queue"].append(Json::objectValue);
    entry["package"] = package;
    entry["action"] = action;
    entry["pid"] = getpid();
    return util::SaveJsonFile(kQueuePath, document);
}

bool PackageOperationQueueServiceImpl::Dequeue(const std::string& package, const std::string& action)
{
    if (!IsFileExists(kQueuePath)) {
        return true;
    }
    const util::UniqueFd lock = LockQueue();
    const Json::Value entries = ReadDocument()["queue"];
    Json::Value others(Json::arrayValue);
    for (const Json::Value& entry : entries) {
        if (!Matches(entry, package, action)) {
            others.append(entry);
        }
    }
    return others.size() == entries.size() || (lock && WriteEntries(std::move(others)));
}

bool PackageOperationQueueServiceImpl::Contains(const std::string& package, const std::string& action)
{
    // The installed list asks this for every package, and the queue is nearly always empty.
    if (!IsFileExists(kQueuePath)) {
        return false;
    }
    const util::UniqueFd lock = LockQueue();
    const Json::Value entries = ReadDocument()["queue"];
    Json::Value live = LiveEntries(entries);
    const bool contains = std::any_of(
        live.begin(), live.end(), [&](const Json::Value& entry) { return Matches(entry, package, action); });
    // A file that holds nothing live, damaged too, goes.
    if (lock && (live.size() != entries.size() || live.empty())) {
        WriteEntries(std::move(live));
    }
    return contains;
}

} // namespace QUORPackageCore
