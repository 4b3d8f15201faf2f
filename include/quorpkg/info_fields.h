#pragma once

#include "quorpkg/export.h"
#include "quorpkg/package_info.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The handlers with which PMSLoadPKGInfoFile checks the values of an INFO file and stores them in a record.
namespace QUORPackageTool {

/// The values of an INFO file by key.
using InfoValues = std::map<std::string, std::string>;

/// The mask bit that selects each optional key, by PKG_INFO_TYPE. Every other key is always read.
QUORPKG_API extern const std::map<unsigned long long, PKG_INFO_ADDITIONAL> g_MappingPKGInfoAdditional;

/// Handles one field of a record, which may draw on several keys.
class QUORPKG_API InfoFieldBase {
public:
    virtual ~InfoFieldBase() = default;

    /// Resets the field and stores the value of each key in turn. Stops with false at one that is refused.
    virtual bool LoadValueToInfo(const InfoValues& values, PackageInfo& info);
    /// The key's value; empty when it is missing.
    virtual std::string GetRawValue(const InfoValues& values, PKG_INFO_TYPE type) const;
    virtual void Init(PackageInfo& /*info*/) {}
    /// Whether an empty value is refused.
    virtual bool IsKeyRequired(PKG_INFO_TYPE /*type*/) const { return false; }
    virtual bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) = 0;

protected:
    /// An empty language stands for the system's.
    explicit InfoFieldBase(std::vector<PKG_INFO_TYPE> keys, const std::string& language = "enu");

    std::string KeyName(PKG_INFO_TYPE type) const;

private:
    std::vector<PKG_INFO_TYPE> keys_;
    std::string language_;
};

class QUORPKG_API InfoFieldFactory {
public:
    virtual ~InfoFieldFactory() = default;

    /// The handler for `selector`, or null when there is none.
    virtual std::unique_ptr<InfoFieldBase> CreateInfoField(unsigned long long selector) const = 0;
};

/// Makes the handlers of the keys that are always read, selected by PKG_INFO_TYPE.
class QUORPKG_API GeneralFieldFactory : public InfoFieldFactory {
public:
    std::unique_ptr<InfoFieldBase> CreateInfoField(unsigned long long type) const override;
};

/// Makes the handlers of the optional fields, selected by one InfoMask bit.
class QUORPKG_API AdditionalFieldFactory : public InfoFieldFactory {
public:
    AdditionalFieldFactory(std::string language, std::string packagePath);

    std::unique_ptr<InfoFieldBase> CreateInfoField(unsigned long long bit) const override;

private:
    std::string language_;
    std::string packagePath_;
};

/// Hands out the handlers of its current factory.
class InfoLoader {
public:
    explicit InfoLoader(std::unique_ptr<InfoFieldFactory> factory) : factory_(std::move(factory)) {}

    void SetFactory(std::unique_ptr<InfoFieldFactory> factory) { factory_ = std::move(factory); }
    std::unique_ptr<InfoFieldBase> InfoFieldSelect(unsigned long long selector) const
    {
        return factory_->CreateInfoField(selector);
    }

private:
    std::unique_ptr<InfoFieldFactory> factory_;
};

} // namespace QUORPackageTool
