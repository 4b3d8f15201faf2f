// The destructors, and the constructors without arguments, of the exported classes of this folder that
// have no unit of their own for them. They are out of line so that a host program calls them as the
// library's symbols, and derives from the interfaces with the library's one vtable and type info.

#include "quorpkg/feasibility.h"
#include "quorpkg/install.h"
#include "quorpkg/qbx_service.h"
#include "quorpkg/uninstall.h"

namespace QUORPackageCore {

PackageFeasibilityService::~PackageFeasibilityService() = default;
PackageFeasibilityServiceImpl::PackageFeasibilityServiceImpl() = default;
PackageFeasibilityServiceImpl::~PackageFeasibilityServiceImpl() = default;
PackageInstallService::~PackageInstallService() = default;
PackageQbxService::~PackageQbxService() = default;
PackageUninstallService::~PackageUninstallService() = default;
PackageUninstallServiceImpl::~PackageUninstallServiceImpl() = default;

} // namespace QUORPackageCore
