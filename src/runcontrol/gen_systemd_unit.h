#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <set>
#include <string>

namespace QUORPackageTool::Service {

/// Derives the service unit and the slice of one package.
class UnitGenerator {
public:
    /// An empty `dir` stands for the installed package.
    bool Init(const std::string& package, const std::string& dir);

    static std::string GetServicePath(const std::string& package);
    static std::string GetSlicePath(const std::string& package);
    static bool IsServicePathExists(const std::string& package);

    bool GetOriginalServiceConf(boost::property_tree::ptree& conf) const;
    bool GetOriginalSliceConf(boost::property_tree::ptree& conf) const;
    /// What the package's conf/systemd/override changes of them.
    bool GetOverrideServiceConf(boost::property_tree::ptree& conf) const;
    bool GetOverrideSliceConf(boost::property_tree::ptree& conf) const;

    /// Empty on failure.
    std::string GetServiceContent() const;
    std::string GetSliceContent() const;

    bool GenService() const;
    bool GenSlice() const;
    bool ToFile() const;

private:
    using ConfGetter = bool (UnitGenerator::*)(boost::property_tree::ptree&) const;

    std::string GetContent(ConfGetter original, ConfGetter overrides) const;
    std::string GetOverridePath(const std::string& file) const;

    std::string packageName_;
    std::set<std::string> dependUnits_;
    std::set<std::string> systemUnits_;
    std::string displayName_;
    std::string appName_;
    bool isSystemPackage_ = false;
};

} // namespace QUORPackageTool::Service
