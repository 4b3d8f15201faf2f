#include <quor/pkg_utils.h>

#include "support.h"

#include <quor/error.h>
#include <quor/file.h>
#include <quor/fileop.h>
#include <quor/process_runner.h>

#include <json/json.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QUOR::PkgUtils {
namespace {

constexpr int kMaxLinks = 40;
constexpr std::size_t kMaxMessageSize = 4096;
constexpr std::size_t kCopyChunk = 1 << 24;
constexpr mode_t kPublicMode = 0755;

bool Fail(int code, int line = __builtin_LINE())
{
    QLIBCErrSetEx(code, __FILE_NAME__, line);
    return false;
}

// A response is a file in memory, shared with forked children, that holds one JSON record a line.
bool AppendRecord(int fd, const char* kind, const Json::Value& content)
{
    Json::Value record;
    record[kind] = content;
    const std::string line = Json::FastWriter().write(record);
    return write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ||
           Fail(CoreError::kWriteFailed);
}

bool ReadRecords(int fd, const char* kind, Json::Value& contents)
{
    const off_t size = lseek(fd, 0, SEEK_END);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        return Fail(CoreError::kReadFailed);
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        Json::Value record;
        if (Json::Reader().parse(line, record) && record.isMember(kind)) {
            contents.append(record[kind]);
        }
    }
    return true;
}

// Moves `current` (a real path, "" for the top) along `path`. Unlike realpath it goes on through names that
// do not exist, and so also tells where a dangling link would lead.
bool Follow(std::string& current, const std::string& path, int& linksLeft)
{
    if (path.starts_with('/')) {
        current.clear();
    }
    std::istringstream names(path);
    for (std::string name; std::getline(names, name, '/');) {
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            current.resize(current.empty() ? 0 : current.rfind('/'));
            continue;
        }
        std::string next = current;
        next.append("/").append(name);
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(next.c_str(), target.data(), target.size());
        if (length >= 0) {
            target.resize(static_cast<std::size_t>(length));
            if (--linksLeft < 0 || !Follow(current, target, linksLeft)) {
                return false;
            }
        } else if (errno == EINVAL || errno == ENOENT || errno == ENOTDIR) {
            current = std::move(next);
        } else {
            return false;
        }
    }
    return true;
}

bool StaysInside(const std::string& root, const std::string& relPath)
{
    std::string top;
    int linksLeft = kMaxLinks;
    if (!Follow(top, root.starts_with('/') ? root : "/proc/self/cwd/" + root, linksLeft)) {
        return false;
    }
    std::string end = top;
    return Follow(end, relPath, linksLeft) && (end + '/').starts_with(top + '/');
}

bool CopyContent(int from, int to)
{
    ssize_t copied = 0;
    do {
        copied = sendfile(to, from, nullptr, kCopyChunk);
    } while (copied > 0 || (copied < 0 && errno == EINTR));
    return copied == 0;
}

} // namespace

WorkerResp::WorkerResp() : fd_(memfd_create("worker-response", MFD_CLOEXEC))
{
    fcntl(fd_, F_SETFL, O_APPEND);
}

WorkerResp::~WorkerResp()
{
    const platform::Descriptor records(fd_);
    if (remove_) {
        [[maybe_unused]] const int ignored = ftruncate(records, 0);
    }
}

void WorkerResp::SetI18NErrMsg(const std::string& key, const char* format, ...)
{
    char message[kMaxMessageSize] = "";
    if (format) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(message, sizeof message, format, arguments);
        va_end(arguments);
    }
    Json::Value error;
    error["key"] = key;
    error["message"] = message;
    AppendRecord(fd_, "error", error);
}

Json::Value WorkerResp::GetErrJsonArray() const
{
    Json::Value errors(Json::arrayValue);
    ReadRecords(fd_, "error", errors);
    return errors;
}

bool WorkerResp::SetEnv(const std::string& name, const std::string& value)
{
    Json::Value variable;
    variable["name"] = name;
    variable["value"] = value;
    return AppendRecord(fd_, "env", variable);
}

bool WorkerResp::DumpEnv(QUORUtils::ProcessRunner& runner) const
{
    Json::Value variables;
    if (!ReadRecords(fd_, "env", variables)) {
        return false;
    }
    for (const Json::Value& variable : variables) {
        runner.addEnv(variable["name"].asString(), variable["value"].asString());
    }
    return true;
}

IWorker::~IWorker() = default;

bool IWorker::IsUpdatable()
{
    return false;
}

bool IWorker::Update(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp)
{
    return Release(info, request, own, resp) != kWorkerFailed &&
           Acquire(info, request, own, resp) != kWorkerFailed;
}

bool IsLegalRelPath(const std::string& root, const std::string& relPath)
{
    const bool wellFormed =
        !root.empty() && !relPath.starts_with('/') && relPath.find('\0') == std::string::npos;
    return (wellFormed && StaysInside(root, relPath)) || Fail(CoreError::kBadArgument);
}

bool ResolveRelPath(const std::string& root, const std::string& relPath, std::string& path)
{
    if (!IsLegalRelPath(root, relPath)) {
        return false;
    }
    // Not the real path: a recorded one must stay right when the package moves to another volume.
    std::string joined = root + '/' + relPath;
    if (!QLIBCFileExist(joined)) {
        return Fail(CoreError::kFileNotFound);
    }
    path = std::move(joined);
    return true;
}

bool InstallConfigFile(const std::string& source, const std::string& destination, uid_t uid, gid_t gid,
                       mode_t mode, bool replace)
{
    const platform::Descriptor from(open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (from < 0 || fstat(from, &status) != 0) {
        return Fail(errno == ENOENT ? CoreError::kFileNotFound : CoreError::kOpenFailed);
    }
    if (!S_ISREG(status.st_mode) || destination.find('\0') != std::string::npos) {
        return Fail(CoreError::kBadArgument);
    }
    const std::string folder = destination.substr(0, destination.rfind('/') + 1);
    if (!folder.empty() && QUORFSMkdirP(folder, kKeepOwner, kKeepGroup, kPublicMode) < 0) {
        return false;
    }

    std::string draft = folder + ".install.XXXXXX";
    platform::Descriptor to(mkostemp(draft.data(), O_CLOEXEC));
    if (to < 0) {
        return Fail(CoreError::kOpenFailed);
    }
    if (!CopyContent(from, to) || fchown(to, uid, gid) != 0 || fchmod(to, mode) != 0) {
        unlink(draft.c_str());
        return Fail(CoreError::kCopyFailed);
    }
    return platform::RenameIntoPlace(std::move(to), draft, destination, replace ? 0 : RENAME_NOREPLACE) ||
           Fail(errno == EEXIST ? CoreError::kFileExists : CoreError::kRenameFailed);
}

bool InstallConfigFile(const std::string& source, const std::string& destination, mode_t mode, bool replace)
{
    return InstallConfigFile(source, destination, kKeepOwner, kKeepGroup, mode, replace);
}

bool InstallExecutable(const std::string& source, const std::string& destination, bool replace)
{
    return InstallConfigFile(source, destination, kPublicMode, replace);
}

} // namespace QUOR::PkgUtils
