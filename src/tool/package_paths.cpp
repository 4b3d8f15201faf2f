#include "tool/package_paths.h"

#include "util/file.h"
#include "util/text.h"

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

std::string OrderFailureCause(const std::string& package)
{
    return util::Format("pkg=[%s] path=[%s] The dependencies of the installed packages could not be read "
                        "from their registry: the system log tells why; once it can be read, try again.",
                        package.c_str(), kPackagesDir);
}

} // namespace QUORPackageTool
