// The destructors of the exported classes of this folder that have no unit of their own for it. They are out
// of line so that a host program calls them as the library's symbols, and derives from the interfaces with
// the library's one vtable and type info.

#include "quorpkg/installed.h"

namespace QUORPackageCore {

PackageInstalledRepository::~PackageInstalledRepository() = default;
PackageInstalledRepositoryImpl::~PackageInstalledRepositoryImpl() = default;
PackageInstalledService::~PackageInstalledService() = default;
InstalledListRepository::~InstalledListRepository() = default;
InstalledListRepositoryImpl::~InstalledListRepositoryImpl() = default;
InstalledListService::~InstalledListService() = default;
InstalledListServiceImpl::~InstalledListServiceImpl() = default;

} // namespace QUORPackageCore
