#pragma once

#include "quorpkg/export.h"
#include "quorpkg/package_info.h"

#include <map>
#include <string>
#include <vector>

struct QLIBSZHASH;

// The handlers with which PMSLoadPKGInfoFile checks the values of an INFO file and stores them in a record.
namespace QUORPackageTool {

/// The mask bit that selects each optional key, by PKG_INFO_TYPE. Every other key is always read.
QUORPKG_API extern const std::map<unsigned long long, PKG_INFO_ADDITIONAL> g_MappingPKGInfoAdditional;

/// Handles one field of a record, which may draw on several keys.
class QUORPKG_API InfoFieldBase {
public:
    virtual ~InfoFieldBase();

    /// Resets the field and stores the value of each key in turn. Stops with false at one that is refused.
    virtual bool LoadValueToInfo(QLIBSZHASH* hash, PackageInfo& info);
    /// The key's value in the INFO file's table; empty when it is missing.
    virtual std::string GetRawValue(QLIBSZHASH* hash, PKG_INFO_TYPE type);
    virtual void Init(PackageInfo& info);
    /// Whether an empty value is refused.
    virtual bool IsKeyRequired(PKG_INFO_TYPE type);
    virtual bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) = 0;

protected:
    /// An empty language stands for the system's.
    explicit InfoFieldBase(std::vector<PKG_INFO_TYPE> keys, const std::string& language = "enu");

    __attribute__((visibility("hidden"))) std::string KeyName(PKG_INFO_TYPE type) const;

private:
    std::vector<PKG_INFO_TYPE> keys_;
    std::string language_;
};

class QUORPKG_API InfoFieldFactory {
public:
    virtual ~InfoFieldFactory();

    /// A new handler for `selector`, which the caller deletes, or null when there is none.
    virtual InfoFieldBase* CreateInfoField(unsigned long long selector) = 0;
};

/// Makes the handlers of the keys that are always read, selected by PKG_INFO_TYPE.
class QUORPKG_API GeneralFieldFactory : public InfoFieldFactory {
public:
    InfoFieldBase* CreateInfoField(unsigned long long type) override;
};

/// Makes the handlers of the optional fields, selected by one InfoMask bit.
class QUORPKG_API AdditionalFieldFactory : public InfoFieldFactory {
public:
    AdditionalFieldFactory(const std::string& language, const std::string& packagePath);

    InfoFieldBase* CreateInfoField(unsigned long long bit) override;

private:
    std::string language_;
    std::string packagePath_;
};

/// Hands out the handlers of its current factory. It deletes a factory when another replaces it; the last one
/// is its owner's to delete.
class QUORPKG_API InfoLoader {
public:
    explicit InfoLoader(InfoFieldFactory* factory);

    void SetFactory(InfoFieldFactory* factory);
    /// A new handler, which the caller deletes, or null.
    InfoFieldBase* InfoFieldSelect(unsigned long long selector);

private:
    InfoFieldFactory* factory_;
};

} // namespace QUORPackageTool
