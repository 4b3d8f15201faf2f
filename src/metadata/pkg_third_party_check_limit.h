#pragma once

#include <map>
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

} // namespace QUORPackageTool
