#include "quorpkg/resource.h"

#include "core/roots_entries.h"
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
// Root's alone: the upgrade that repeats a killed one, or the removal after it, finds there what the old
// version still holds.
constexpr const char* kBackupFolder = QUORPackageCore::kResourceRecordsDir;
constexpr mode_t kBackupMode = 0700;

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

// Where the folder is root's own, which only a backup makes, so that an operation that finds none can work
// on a read-only system. Empty on failure.
std::string GetResourceBackupPath(const std::string& pkg, bool make)
{
    if (!util::IsPlainName(pkg)) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return {};
    }
    const bool own =
        make ? QUORPackageCore::MakeDirectory(kBackupFolder, kBackupMode) && util::IsOwnFolder(kBackupFolder)
             : !util::IsPresent(kBackupFolder) || util::IsOwnFolder(kBackupFolder);
    if (!own) {
        PKG_LOG(LOG_ERR, "Failed to create temp dir %s (%m)", kBackupFolder);
        QLIBC_SET_ERROR(CoreError::kMkdirFailed);
        return {};
    }
    return kBackupFolder + ('/' + pkg);
}

// Saved whole and flushed before the record goes, so that a kill or a power cut leaves one of the two.
bool MoveRecord(const std::string& from, const std::string& to)
{
    const auto content = util::ReadRegularFile(from);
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
    const std::string backup = GetResourceBackupPath(pkg, true);
    if (backup.empty()) {
        return false;
    }
    // Without a record in the registry, a backup that is there is the one of an upgrade that was killed.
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
    const std::string path = GetResourceBackupPath(pkg, false);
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

bool TakeBackResourceFile(const std::string& pkg)
{
    const std::string backup = GetResourceBackupPath(pkg, false);
    const std::string record = PackagePaths::Installed(pkg).ResourceOwn();
    if (backup.empty() || util::IsPresent(record) || !util::IsPresent(backup)) {
        return !backup.empty();
    }
    const util::UniqueFd file = OpenBackup(backup);
    const auto content = file ? util::ReadAll(file.Get()) : std::nullopt;
    if (!content || !CreateFolder(pkg, {}) || !util::SaveFile(record, *content, kRecordMode)) {
        PKG_LOG(LOG_ERR, "Failed to take back %s (%m)", backup.c_str());
        return CORE_FAIL(CoreError::kWriteFailed);
    }
    return DropResourceBackup(pkg);
}

bool DropResourceBackup(const std::string& pkg)
{
    const std::string backup = GetResourceBackupPath(pkg, false);
    if (backup.empty() || (unlink(backup.c_str()) != 0 && errno != ENOENT)) {
        PKG_LOG(LOG_ERR, "Failed to remove %s (%m)", backup.c_str());
        return false;
    }
    return true;
}

} // namespace QUORPackageTool::Resource
