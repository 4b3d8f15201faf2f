/*
 * Stores each intent as a JSON file in the platform's task registry, with the package name as part
 * of the file name. Before a file is read or removed, the name must be plain and the registry must
 * pass the ownership check; Save makes the folders itself.
 */
#include "quorpkg/intents.h"

#include "quorpkg/files.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <cerrno>
#include <unistd.h>

namespace QUORPackageCore {
namespace {

// The platform's registry of tasks, which is root's alone; it is checked all the same, as records of root's
// are read from it.
constexpr char kTaskRegistry[] = "/run/QVXTaskMgr";

std::string IntentPath(const std::string& name)
{
    return std::string(kTaskRegistry) + '/' + kPackageTaskOwner + '/' + kPackageTaskIdPrefix + name;
}

bool IsTrusted(const std::string& name)
{
    return util::IsPlainName(name) && util::IsOwnFolder(kTaskRegistry);
}

} // namespace

bool IntentRepositoryImpl::GetByName(const std::string& name, Intent& out)
{
    const std::string path = IntentPath(name);
    if (!IsTrusted(name) || !IsFileExists(path)) {
        return false;
    }
    auto document = util::LoadJsonFile(path);
    if (!document) {
        PKG_LOG(LOG_ERR, "Failed to read intent from file, path=[%s] msg=[%m]", path.c_str());
        return false;
    }
    // Until this succeeds, the caller's intent is unchanged, so a failed Reload keeps the old
    // state.
    if (!out.FromJson(std::move(*document))) {
        PKG_LOG(LOG_ERR, "Failed to read intent from json, path=[%s] msg=[%m]", path.c_str());
        return false;
    }
    // The file does not hold the name, so it is set from the argument.
    out.SetName(name);
    return true;
}

bool IntentRepositoryImpl::Save(Intent& intent)
{
    if (!util::IsPlainName(intent.GetName())) {
        return false;
    }
    const std::string path = IntentPath(intent.GetName());
    // The registry comes first, through the call that deals with ownership; the other way round,
    // MakeDirectoryForFile would create it as a mere parent folder.
    if (!util::MakeOwnFolder(kTaskRegistry, 0755) || !MakeDirectoryForFile(path, 0755)) {
        PKG_LOG(LOG_ERR, "Failed to create dir for intent, path=[%s] reason=[%m]", path.c_str());
        return false;
    }
    if (!util::SaveJsonFile(path, intent.AsJson())) {
        PKG_LOG(LOG_ERR, "Failed to write json for intent, path=[%s] reason=[%m]", path.c_str());
        return false;
    }
    return true;
}

bool IntentRepositoryImpl::Reload(Intent& intent)
{
    return GetByName(intent.GetName(), intent);
}

bool IntentRepositoryImpl::Remove(Intent& intent)
{
    if (!IsTrusted(intent.GetName())) {
        // Without a registry there is nothing to remove, which counts as success; a registry that
        // is there but fails the ownership check is a failure.
        return util::IsPlainName(intent.GetName()) && !util::IsPresent(kTaskRegistry);
    }
    const std::string path = IntentPath(intent.GetName());
    // A file that is already gone counts as removed, so Remove can be repeated.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        PKG_LOG(LOG_ERR, "Failed to unlink, path=[%s] reason=[%m]", path.c_str());
        return false;
    }
    return true;
}

// Reports nothing, neither a refused name nor a failed unlink; Remove is the one to call when the
// result matters.
void IntentRepositoryImpl::EvictIntentFileByName(const std::string& name)
{
    if (IsTrusted(name)) {
        unlink(IntentPath(name).c_str());
    }
}

} // namespace QUORPackageCore
