#include <quor/system.h>

#include "support.h"

#include <quor/file.h>
#include <quor/key_value.h>

#include <cstdlib>
#include <sys/xattr.h>

int QUORSystemGetBootStep()
{
    constexpr char kPath[] = "/run/quor/boot_step";
    const auto text = QLIBCFileExist(kPath) ? platform::ReadText(kPath) : std::nullopt;
    return text ? std::atoi(text->c_str()) : kBootStepDone;
}

int QLIBCIsRegQVX()
{
    return QLIBCFileCheckKeyValue("/etc.defaults/VERSION", "regional_edition", "yes") ? 1 : 0;
}

int QUORHAIsRunning()
{
    return QLIBCFileExist("/run/quor/ha_running") ? 1 : 0;
}

int QUORServiceSSHIsRegister(const std::string& use)
{
    return QLIBCFileExist("/usr/quor/etc/ssh/registered/" + use) ? 1 : 0;
}

int QUORFwRuleHup()
{
    return platform::ReloadIfRunning("quor-firewall") ? 0 : -1;
}

bool QUORACLIsSupport(const std::string& path)
{
    return getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}
