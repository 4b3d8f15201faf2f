#pragma once

#include "quorpkg/configuration.h"

namespace QUORPackageCore {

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

class PackageSettingServiceImpl : public PackageSettingService {
public:
    explicit PackageSettingServiceImpl(ConfigurationService& configuration) : configuration_(configuration) {}

    bool IsEnableAutoUpdate() override { return configuration_.IsEnableAutoUpdate(); }
    bool IsAutoUpdateAll() override { return configuration_.IsAutoUpdateAll(); }
    bool GetAutoUpdatePackageNames(std::set<std::string>& names) override;
    int GetPackageTrustLevel() override;

private:
    ConfigurationService& configuration_;
};

} // namespace QUORPackageCore
