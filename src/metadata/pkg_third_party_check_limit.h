#pragma once

#include <map>
#include <optional>
#include <string>

namespace QUORPackageTool {

/// The OS's version-limit list, read once, for a caller that has many versions to check.
class VersionLimits {
public:
    VersionLimits();

    /// The same answers as PMSThirdPartyCheckLimit.
    int Check(const std::string& name, const std::string& version, std::string& detail) const;
    int Check(const std::string& name, const std::string& version) const
    {
        std::string detail;
        return Check(name, version, detail);
    }
    bool Admits(const std::string& name, const std::string& version) const;

private:
    std::map<std::string, std::string> entries_;
    bool readable_;
};

/// While one lives, PMSThirdPartyCheckLimit reads the list at most once on this thread. It is for a walk over
/// many packages whose checks lie too deep to be handed a VersionLimits.
class VersionLimitPass {
public:
    VersionLimitPass();
    VersionLimitPass(const VersionLimitPass&) = delete;
    VersionLimitPass& operator=(const VersionLimitPass&) = delete;
    ~VersionLimitPass();

    const VersionLimits& Limits() { return limits_ ? *limits_ : limits_.emplace(); }

private:
    VersionLimitPass* outer_;
    std::optional<VersionLimits> limits_;
};

} // namespace QUORPackageTool
