#include "quorpkg/resource.h"

#include "privilege/privilege_support.h"
#include "quorpkg/files.h"
#include "resource/resource_support.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <quor/file.h>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr mode_t kRecordMode = 0600;
constexpr char kBackupFolder[] = "/var/tmp";

void SetMode(const std::string& path, mode_t mode)
{
    if (chmod(path.c_str(), mode) != 0) {
        PKG_LOG(LOG_ERR, "chmod error: %m");
    }
}

bool ReadJsonMember(const std::string& path, const std::string& key, Json::Value& out)
{
    if (key.empty()) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    Json::Value document;
    if (!ReadJsonFile(path, document)) {
        return false;
    }
    if (!util::HasMember(document, key)) {
        return CORE_FAIL(CoreError::kKeyNotFound);
    }
    out = document[key];
    return true;
}

// Empty on failure.
std::string GetResourceBackupPath(const std::string& pkg)
{
    constexpr mode_t kSharedMode = 01777;
    if (!util::IsPlainName(pkg)) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return {};
    }
    if (mkdir(kBackupFolder, kSharedMode) == 0) {
        SetMode(kBackupFolder, kSharedMode);
    } else if (errno != EEXIST) {
        PKG_LOG(LOG_ERR, "Failed to create temp dir %s (%m)", kBackupFolder);
        QLIBC_SET_ERROR(CoreError::kMkdirFailed);
        return {};
    }
    return kBackupFolder + ("/resource." + pkg) + '.' + std::to_string(getpid());
}

bool MoveRecord(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    const auto content = errno == EXDEV ? util::ReadRegularFile(from) : std::nullopt;
    return content && util::SaveFile(to, *content, kRecordMode) && unlink(from.c_str()) == 0;
}

// Anyone can make a file under the backup's name, and root would later release what it lists.
util::UniqueFd OpenBackup(const std::string& path)
{
    util::UniqueFd backup = util::OpenRegularFile(path);
    struct stat status {};
    return backup && fstat(backup.Get(), &status) == 0 && status.st_uid == 0 ? std::move(backup)
                                                                             : util::UniqueFd();
}

} // namespace

bool ReadJsonFile(const std::string& path, Json::Value& value)
{
    if (!QLIBCFileExist(path)) {
        return CORE_FAIL(CoreError::kFileNotFound);
    }
    auto loaded = util::LoadJsonFile(path);
    if (!loaded) {
        PKG_LOG(LOG_ERR, "Failed to read %s (%m)", path.c_str());
        return CORE_FAIL(CoreError::kReadFailed);
    }
    value = std::move(*loaded);
    return true;
}

bool ReadOptionalJsonFile(const std::string& path, Json::Value& value)
{
    value = Json::objectValue;
    return ReadJsonFile(path, value) || QLIBCErrGet() == CoreError::kFileNotFound;
}

// Every saved file is flushed, so the flag of the stated interface asks for nothing more.
bool WriteJsonFile(const std::string& path, Json::Value& value, bool /*fsync*/)
{
    if (!util::SaveJsonFile(path, value, kRecordMode)) {
        PKG_LOG(LOG_ERR, "Failed to write %s (%m)", path.c_str());
        return CORE_FAIL(CoreError::kWriteFailed);
    }
    return true;
}

bool GetRequestObject(const std::string& pkg, const std::string& id, Json::Value& out)
{
    const auto tree = LocateTree(pkg, {});
    return tree && ReadJsonMember(tree->Resource(), id, out);
}

bool GetOwnObject(const std::string& pkg, const std::string& id, Json::Value& out)
{
    const auto tree = LocateTree(pkg, {});
    return tree && ReadJsonMember(tree->ResourceOwn(), id, out);
}

bool CreateFolder(const std::string& pkg, const std::string& dir)
{
    constexpr mode_t kConfMode = 0755;
    const auto tree = LocateTree(pkg, dir);
    if (!tree) {
        return false;
    }
    const std::string folder = tree->Conf();
    if (mkdir(folder.c_str(), kConfMode) != 0 && errno != EEXIST) {
        PKG_LOG(LOG_ERR, "Failed to crate %s (%m)", folder.c_str());
        return CORE_FAIL(CoreError::kMkdirFailed);
    }
    SetMode(folder, kConfMode);
    return true;
}

bool InitRequiredFields(const std::string& pkg, const std::string& dir)
{
    const auto tree = LocateTree(pkg, dir);
    Json::Value request;
    if (!tree || !ReadOptionalJsonFile(tree->Resource(), request)) {
        return false;
    }
    if (!request.isObject() && !request.isNull()) {
        return CORE_FAIL(CoreError::kBadField);
    }
    if (request.isMember(kSystemdUnitId)) {
        return true;
    }
    request[kSystemdUnitId] = Json::objectValue;
    return CreateFolder(pkg, dir) && WriteJsonFile(tree->Resource(), request, false);
}

bool BackupResourceFile(const std::string& pkg)
{
    const std::string backup = GetResourceBackupPath(pkg);
    if (backup.empty()) {
        return false;
    }
    // An earlier upgrade under the same process id may have left one, and anyone may have planted a folder
    // there, on which the move would fail and the record be lost with the old version.
    if (!util::ClearName(backup)) {
        PKG_LOG(LOG_ERR, "Failed to remove %s (%m)", backup.c_str());
        return CORE_FAIL(CoreError::kRenameFailed);
    }
    const std::string record = PackagePaths::Installed(pkg).ResourceOwn();
    if (!util::IsPresent(record)) {
        return true;
    }
    if (!MoveRecord(record, backup)) {
        PKG_LOG(LOG_ERR, "Failed to backup %s to %s (%m)", record.c_str(), backup.c_str());
        return CORE_FAIL(CoreError::kRenameFailed);
    }
    return true;
}

bool RestoreResourceFile(const std::string& pkg, const std::string& dir)
{
    const auto tree = LocateTree(pkg, dir);
    const std::string path = GetResourceBackupPath(pkg);
    if (!tree || path.empty()) {
        return false;
    }
    const util::UniqueFd backup = OpenBackup(path);
    if (!backup) {
        return true;
    }
    auto record = util::ParseJson(util::ReadAll(backup.Get()).value_or(""));
    if (!record) {
        PKG_LOG(LOG_ERR, "Failed to read %s (%m)", path.c_str());
        return CORE_FAIL(CoreError::kReadFailed);
    }
    return CreateFolder(pkg, dir) && WriteJsonFile(tree->ResourceOwn(), *record, true);
}

} // namespace QUORPackageTool::Resource
