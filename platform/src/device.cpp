#include <quor/device.h>

#include <quor/error.h>
#include <quor/key_value.h>

namespace {

std::optional<std::string> FactorySetting(const char* key, std::size_t maxLength = std::string::npos)
{
    std::string value;
    if (QLIBCFileGetKeyValue("/etc.defaults/quorinfo.conf", key, value, maxLength) <= 0 || value.empty()) {
        QLIBC_SET_ERROR(CoreError::kKeyNotFound);
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::string> QLIBHxinfoUserAgentGet(const std::string& component)
{
    const auto model = FactorySetting("unique");
    return model ? std::optional(*model + " (" + component + ")") : std::nullopt;
}

std::optional<std::string> quorcrypto_hwid_str(std::size_t length)
{
    return FactorySetting("hwid", length);
}

std::optional<std::string> QUORQUORACCTServerConfigGet()
{
    return FactorySetting("package_server");
}
