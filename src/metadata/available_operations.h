#pragma once

#include "metadata/pkg_third_party_check_limit.h"
#include "quorpkg/package_info.h"

#include <map>
#include <string>

namespace QUORPackageTool {

/// DumpAvaiableOperation for many packages: the server lists, which must outlive it, are searched only once.
class AvailableOperations {
public:
    AvailableOperations(const Json::Value& officialList, const Json::Value& otherList);

    void Dump(const PackageInfo& info, Json::Value& additional) const;

private:
    struct ForcedReplacement {
        PackageBasicInfo replaces;
        const Json::Value* entry;
    };

    struct Source {
        explicit Source(const Json::Value& list);

        const Json::Value& list;
        std::multimap<std::string, ForcedReplacement> forced; ///< by the name of what is replaced
    };

    /// False when the source has nothing to do with the package.
    bool dumpUpgradeOperations(const PackageInfo& info, const Source& source, const std::string& status,
                               Json::Value& operations) const;
    /// "upgrade", "repair" or null.
    const char* OperationOffered(const PackageInfo& info, const Json::Value& entry,
                                 const std::string& status) const;

    Source official_;
    Source other_;
    VersionLimits limits_;
};

} // namespace QUORPackageTool
