#pragma once

#include "quorpkg/export.h"

#include <set>
#include <string>

namespace QUORPackageCore {

/// The device's configuration. Every call reads its file anew; a missing value is "" unless noted.
class QUORPKG_API ConfigurationService {
public:
    virtual ~ConfigurationService();

    /// The middle of the three fields of GetUnique().
    virtual std::string GetSystemArch() = 0;
    virtual std::string GetTimezone() = 0;
    /// The model identifier: three fields joined by "_".
    virtual std::string GetUnique() = 0;
    virtual std::string GetProductVersion() = 0;

    /// The parts of the OS version; "0" when missing or empty.
    virtual std::string GetQVXMajor() = 0;
    virtual std::string GetQVXMinor() = 0;
    virtual std::string GetQVXMicro() = 0;
    virtual std::string GetQVXNano() = 0;
    virtual std::string GetQVXBuild() = 0;

    virtual std::string GetPackageChannel() = 0;
    /// The base URL of the package store.
    virtual std::string GetPaymentBaseUrl() = 0;
    virtual std::string GetPackageTrustLevel() = 0;
    virtual bool IsEnableAutoUpdate() = 0;
    virtual bool IsAutoUpdateAll() = 0;
};

/// The configuration files of the running system.
class QUORPKG_API ConfigurationServiceImpl : public ConfigurationService {
public:
    ConfigurationServiceImpl();
    ~ConfigurationServiceImpl() override;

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

/// The package manager's own settings.
class QUORPKG_API PackageSettingService {
public:
    virtual ~PackageSettingService();

    /// Whether packages are upgraded automatically at all.
    virtual bool IsEnableAutoUpdate() = 0;
    /// Whether that covers every package, or only those of GetAutoUpdatePackageNames.
    virtual bool IsAutoUpdateAll() = 0;
    /// Adds the packages chosen for automatic upgrade to `names`. False when the list is damaged.
    virtual bool GetAutoUpdatePackageNames(std::set<std::string>& names) = 0;
    /// 0, 1 or 2.
    virtual int GetPackageTrustLevel() = 0;
};

/// The package settings, read through the system configuration.
class QUORPKG_API PackageSettingServiceImpl : public PackageSettingService {
public:
    explicit PackageSettingServiceImpl(ConfigurationService& configuration);
    ~PackageSettingServiceImpl() override;

    bool IsEnableAutoUpdate() override;
    bool IsAutoUpdateAll() override;
    bool GetAutoUpdatePackageNames(std::set<std::string>& names) override;
    int GetPackageTrustLevel() override;

private:
    ConfigurationService& configuration_;
};

} // namespace QUORPackageCore
