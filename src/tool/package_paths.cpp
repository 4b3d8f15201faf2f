#include "tool/package_paths.h"

#include "util/file.h"

#include <cerrno>

namespace QUORPackageTool {

std::optional<std::string> PackageSharingSlice(const std::string& name)
{
    const auto installed = util::ListDirectory(kPackagesDir);
    if (!installed) {
        return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
    }
    const std::string slice = PackageSliceName(name);
    const auto sharer = std::ranges::find_if(*installed, [&](const std::string& other) {
        return other != name && PackageSliceName(other) == slice;
    });
    return sharer == installed->end() ? std::string() : *sharer;
}

} // namespace QUORPackageTool
