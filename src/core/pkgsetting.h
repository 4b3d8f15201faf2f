/*
 * Declares the configuration service, whose getters return settings as text and whose two checks
 * return booleans; it holds no fields, so nothing read is kept between calls.
 */
#pragma once

#include "quorpkg/configuration.h"

namespace QUORPackageCore {

// A getter reports failure only through its value, "" or for the QVX parts "0".
class ConfigurationServiceImpl : public ConfigurationService {
public:
    std::string GetSystemArch() override;
    std::string GetTimezone() override;
    std::string GetUnique() override;
    std::string GetProductVersion() override;
    std::string GetQVXMajor() override;
    std::string GetQVXMinor() override;
    std::string GetQVXMicro() override;
    std::string GetQVXNano() override;
    std::string GetQVXBuild() override;
    std::string GetPackageChannel() override;
    std::string GetPaymentBaseUrl() override;
    std::string GetPackageTrustLevel() override;
    bool IsEnableAutoUpdate() override;
    bool IsAutoUpdateAll() override;
};

} // namespace QUORPackageCore
