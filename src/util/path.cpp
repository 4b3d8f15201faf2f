#include "util/path.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace util {
namespace {

/// The S_IFMT bits, or 0 when nothing is there.
mode_t OwnType(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

} // namespace

bool IsPlainName(std::string_view name)
{
    // A name becomes a file and a web path, and is logged and shown: a line break, an escape or a name that
    // listings hide would each mislead whoever reads it. In UTF-8, U+0080 to U+009F are 0xC2 0x80 to 0x9F.
    const auto isControl = [&](std::size_t at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        const auto next = at + 1 < name.size() ? static_cast<unsigned char>(name[at + 1]) : 0;
        return byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next < 0xA0);
    };
    if (name.empty() || name.size() > NAME_MAX || name.front() == '.' || name.find('/') != name.npos) {
        return false;
    }
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (isControl(at)) {
            return false;
        }
    }
    return true;
}

std::string BaseName(std::string_view path)
{
    return std::string(path.substr(path.rfind('/') + 1));
}

std::string DirName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

bool IsWithin(std::string_view root, std::string_view path)
{
    return !root.empty() && path.starts_with(root) &&
           (path.size() == root.size() || root.back() == '/' || path[root.size()] == '/');
}

std::optional<std::string> RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        return std::nullopt;
    }
    return resolved;
}

std::optional<std::string> ReadLink(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(target, length);
}

bool IsPresent(const std::string& path)
{
    return OwnType(path) != 0;
}

bool IsLink(const std::string& path)
{
    return OwnType(path) == S_IFLNK;
}

bool IsRealFile(const std::string& path)
{
    return OwnType(path) == S_IFREG;
}

bool IsRealDirectory(const std::string& path)
{
    return OwnType(path) == S_IFDIR;
}

} // namespace util
