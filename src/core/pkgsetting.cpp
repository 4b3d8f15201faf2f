/*
 * Reads system and package settings from key-value files, and the list of automatically updated
 * packages from a JSON file. Each getter reads its file anew, so a changed setting shows at the
 * next call. The package settings take their values through the configuration interface they are
 * given, and add the reading of the list and the check of the trust level's range.
 */
#include "quorpkg/configuration.h"

#include "core/system_files.h"
#include "quorpkg/files.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/key_value.h>

namespace QUORPackageCore {
namespace {

constexpr std::size_t kMaxValueLength = 2047;

std::string ReadValue(const char* file, const char* key)
{
    std::string value;
    // A missing key, an unreadable file and an empty value all come out as "", so callers cannot
    // tell them apart.
    return QLIBCFileGetKeyValue(file, key, value, kMaxValueLength) > 0 ? value : "";
}

std::string ReadVersionPart(const char* key)
{
    // Version parts are never empty: what cannot be read counts as "0".
    const std::string value = ReadValue(kVersionFile, key);
    return value.empty() ? "0" : value;
}

} // namespace

std::string ConfigurationServiceImpl::GetSystemArch()
{
    // The middle one of exactly three fields: "a_b_c" gives "b", while "a_b" and "a_b_c_d" give
    // "".
    const std::vector<std::string> fields = util::Split(GetUnique(), "_");
    return fields.size() == 3 ? fields[1] : "";
}

std::string ConfigurationServiceImpl::GetTimezone()
{
    return ReadValue(kSystemConf, "timezone");
}

std::string ConfigurationServiceImpl::GetUnique()
{
    return ReadValue(kSystemConf, "unique");
}

std::string ConfigurationServiceImpl::GetProductVersion()
{
    return ReadValue(kSystemConf, "productversion");
}

std::string ConfigurationServiceImpl::GetQVXMajor()
{
    return ReadVersionPart("major");
}

std::string ConfigurationServiceImpl::GetQVXMinor()
{
    return ReadVersionPart("minor");
}

std::string ConfigurationServiceImpl::GetQVXMicro()
{
    return ReadVersionPart("micro");
}

std::string ConfigurationServiceImpl::GetQVXNano()
{
    return ReadVersionPart("smallfixnumber");
}

std::string ConfigurationServiceImpl::GetQVXBuild()
{
    return ReadVersionPart("buildnumber");
}

std::string ConfigurationServiceImpl::GetPackageChannel()
{
    return ReadValue(kSystemConf, "package_update_channel");
}

std::string ConfigurationServiceImpl::GetPaymentBaseUrl()
{
    // This one comes from the file of defaults, not from kSystemConf like its neighbours.
    return ReadValue(kDefaultSystemConf, "pkgupdate_server");
}

std::string ConfigurationServiceImpl::GetPackageTrustLevel()
{
    return ReadValue(kSystemConf, "pkg_source_trust_level");
}

bool ConfigurationServiceImpl::IsEnableAutoUpdate()
{
    return QLIBCFileCheckKeyValue(kSystemConf, kAutoUpdateKey, "yes");
}

bool ConfigurationServiceImpl::IsAutoUpdateAll()
{
    return QLIBCFileCheckKeyValue(kSystemConf, kAutoUpdateAllKey, "yes");
}

PackageSettingServiceImpl::PackageSettingServiceImpl(ConfigurationService& configuration)
    : configuration_(configuration)
{
}

bool PackageSettingServiceImpl::IsEnableAutoUpdate()
{
    return configuration_.IsEnableAutoUpdate();
}

bool PackageSettingServiceImpl::IsAutoUpdateAll()
{
    return configuration_.IsAutoUpdateAll();
}

bool PackageSettingServiceImpl::GetAutoUpdatePackageNames(std::set<std::string>& names)
{
    // No file means no packages listed, which is a success.
    if (!IsFileExists(kAutoUpdatePackagesFile)) {
        return true;
    }
    const auto list = util::LoadJsonFile(kAutoUpdatePackagesFile);
    if (!list) {
        PKG_LOG(LOG_ERR, "Failed to load auto update package config, path=[%s]", kAutoUpdatePackagesFile);
        return false;
    }
    if (!list->isArray()) {
        PKG_LOG(LOG_ERR, "Failed to read auto update package config, it should be an array");
        return false;
    }
    // Names are added to what the set already holds; entries that are not strings are skipped and
    // duplicates merge.
    for (const Json::Value& name : *list) {
        if (name.isString()) {
            names.insert(name.asString());
        }
    }
    return true;
}

int PackageSettingServiceImpl::GetPackageTrustLevel()
{
    const int level = util::LeadingInt(configuration_.GetPackageTrustLevel());
    // Only 1 and 2 pass; a setting read as 3 or -1 becomes 0.
    return level == 1 || level == 2 ? level : 0;
}

} // namespace QUORPackageCore
