#include "tool/package_pins.h"

#include "tool/package_paths.h"
#include "util/elf.h"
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

// Whether the file at `path` is a regular one of root's alone, with no second name, below `root`.
bool IsRootsFileWithin(const std::string& root, const std::string& path)
{
    const util::UniqueFd file = util::OpenRegularFile(path);
    struct stat status {};
    return file && fstat(file.Get(), &status) == 0 && util::IsRootsAlone(file.Get()) &&
           status.st_nlink == 1 && util::IsOpenWithin(root, file.Get());
}

} // namespace

bool PinPayloadFile(const std::string& dir, const std::string& relPath, int file)
{
    const auto names = PinNames(relPath);
    if (!names) {
        errno = EINVAL;
        return false;
    }
    struct stat status {};
    if (fstat(file, &status) != 0) {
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

std::string PinPath(const std::string& dir, const std::string& relPath)
{
    const auto names = PinNames(relPath);
    if (!names) {
        return {};
    }
    std::string pin = PackagePaths::At(dir).Pins();
    for (const std::string& name : *names) {
        pin += '/' + name;
    }
    return pin;
}

namespace {

util::UniqueFd OpenPayloadFileOrPin(const std::string& package, const std::string& path,
                                    const std::string& opened)
{
    const PackagePaths tree = PackagePaths::Installed(package);
    const std::string target = tree.Target() + '/';
    util::UniqueFd file = util::OpenRootOnlyFile(tree.Target(), opened);
    if (file || errno != EPERM || !util::IsPlainName(package) || !path.starts_with(target) ||
        !IsRootsFileWithin(tree.Target(), opened)) {
        return file;
    }
    const std::string pin = PinPath(tree.Dir(), path.substr(target.size()));
    if (pin.empty()) {
        errno = EPERM;
        return util::UniqueFd();
    }
    return util::OpenRootOnlyFile(tree.Dir(), pin);
}

} // namespace

util::UniqueFd OpenRootsPayloadFile(const std::string& package, const std::string& path,
                                    const std::string& opened)
{
    return util::KeptInSystemFolders(OpenPayloadFileOrPin(package, path, opened));
}

} // namespace QUORPackageTool
