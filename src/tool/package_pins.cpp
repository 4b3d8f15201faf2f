#include "tool/package_pins.h"

#include "tool/package_paths.h"
#include "util/path.h"
#include "util/text.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace QUORPackageTool {
namespace {

// Set-id bits and write access of others would only pass the package's say on to root's copy.
constexpr mode_t kPinnedModeBits = 0755;

// The components of a path below the payload, which names one pin however it is spelled: nothing for one that
// climbs, or names the payload itself.
std::optional<std::vector<std::string>> PinNames(const std::string& relPath)
{
    std::vector<std::string> names;
    for (std::string& name : util::Split(relPath, "/")) {
        if (name == ".." || name.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        if (!name.empty() && name != ".") {
            names.push_back(std::move(name));
        }
    }
    return names.empty() ? std::nullopt : std::optional(std::move(names));
}

} // namespace

bool PinPayloadFile(const std::string& dir, const std::string& relPath, int file)
{
    const auto names = PinNames(relPath);
    struct stat status {};
    if (!names || fstat(file, &status) != 0) {
        errno = names ? errno : EINVAL;
        return false;
    }
    util::UniqueFd folder = util::MakeDirectoryAt(AT_FDCWD, PackagePaths::At(dir).Pins(), 0, 0, 0755);
    for (std::size_t index = 0; folder && util::IsRootsAlone(folder.Get()) && index + 1 < names->size();
         ++index) {
        folder = util::MakeDirectoryAt(folder.Get(), (*names)[index], 0, 0, 0755);
    }
    if (!folder || !util::IsRootsAlone(folder.Get())) {
        errno = folder ? EPERM : errno;
        return false;
    }
    const auto content = util::ReadAll(file);
    return content && util::SaveFile(util::DescriptorPath(folder.Get()) + '/' + names->back(), *content,
                                     status.st_mode & kPinnedModeBits, util::FileOwner{0, 0});
}

util::UniqueFd OpenPinnedFile(const std::string& package, const std::string& relPath)
{
    const auto names = PinNames(relPath);
    if (!names || !util::IsPlainName(package)) {
        errno = EPERM;
        return util::UniqueFd();
    }
    std::string path = PackagePaths::Installed(package).Pins();
    for (const std::string& name : *names) {
        path += '/' + name;
    }
    return util::OpenRootOnlyFile(PackagePaths::Installed(package).Dir(), path);
}

} // namespace QUORPackageTool
