#include <quor/service_conf.h>

#include <quor/error.h>
#include <quor/pkg_utils.h>

#include <unistd.h>

namespace {

constexpr char kServicesDir[] = "/usr/local/etc/services.d/";

} // namespace

int QUORServiceConfInstallBaseName(const std::string& baseName, const std::string& source)
{
    return QUOR::PkgUtils::InstallConfigFile(source, kServicesDir + baseName, 0644, true) ? 0 : -1;
}

int QUORServiceConfUpdateBaseName(const std::string& baseName, const std::string& source)
{
    return QUORServiceConfInstallBaseName(baseName, source);
}

int QUORServiceConfRemoveBaseName(const std::string& baseName)
{
    if (unlink((kServicesDir + baseName).c_str()) < 0) {
        QLIBC_SET_ERROR(CoreError::kRemoveFailed);
        return -1;
    }
    return 0;
}
