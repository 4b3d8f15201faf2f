#include "metadata/available_operations.h"

#include "metadata/pkgdependence.h"
#include "quorpkg/dependency.h"
#include "quorpkg/installed.h"
#include "quorpkg/modules.h"
#include "quorpkg/server_list.h"
#include "quorpkg/updates.h"
#include "tool/language.h"
#include "util/json.h"

namespace QUORPackageTool {

bool isAbnormalStatus(const std::string& status)
{
    return status != "stop" && status != "running";
}

Json::Value getPackageBriefJson(const Json::Value& entry)
{
    Json::Value brief;
    for (const char* key : {"package", "version", "beta"}) {
        brief[key] = util::Member(entry, key);
    }
    return brief;
}

namespace {

constexpr const char* kChannels[] = {QUORPackageCore::kStableChannel, QUORPackageCore::kBetaChannel};
constexpr int kAnyDepth = 999;

Json::Value getPackageNameJson(const std::string& name)
{
    Json::Value package;
    package["package"] = name;
    return package;
}

void DumpStartOperations(const std::string& name, const std::string& status, Json::Value& operations)
{
    if (status == "stopped_by_dep_limit") {
        QUORPackageCore::PackageInstalledService::PackageMap awaited;
        if (QUORPackageCore::Modules::getPackageInstalledService().GetDependeesByNameAndLevel(
                name, kAnyDepth, kDefaultLanguage, InfoMask::kNone, awaited)) {
            for (const auto& [dependee, info] : awaited) {
                operations["redirect"].append(getPackageNameJson(dependee));
            }
        } else {
            operations["start"] = getPackageNameJson(name);
        }
    } else if (status == "start_failed") {
        operations["start"] = getPackageNameJson(name);
    }
}

} // namespace

AvailableOperations::Source::Source(const Json::Value& list) : list(list)
{
    for (const char* channel : kChannels) {
        for (const Json::Value& entry : util::IfObject(util::Member(list, channel))) {
            const std::string replaced = util::TextMember(entry, "replaceforcepkgs");
            if (replaced.empty()) {
                continue;
            }
            DepPkgVector constraints;
            PMSExplodeDepPKGString(replaced.c_str(), constraints);
            for (const PackageBasicInfo& constraint : constraints) {
                forced.emplace(constraint.name, ForcedReplacement{constraint, &entry});
            }
        }
    }
}

AvailableOperations::AvailableOperations(const Json::Value& officialList, const Json::Value& otherList)
    : official_(officialList), other_(otherList)
{
}

void AvailableOperations::Dump(const PackageInfo& info, Json::Value& additional) const
{
    const std::string status = util::TextMember(additional, "status_origin");
    Json::Value operations(Json::objectValue);
    DumpStartOperations(info.package, status, operations);
    if (!dumpUpgradeOperations(info, official_, status, operations)) {
        dumpUpgradeOperations(info, other_, status, operations);
    }
    util::MakeObject(additional)["available_operation"] = std::move(operations);
}

bool AvailableOperations::dumpUpgradeOperations(const PackageInfo& info, const Source& source,
                                                const std::string& status, Json::Value& operations) const
{
    bool listed = false;
    for (const char* channel : kChannels) {
        const Json::Value& entry = util::Member(util::Member(source.list, channel), info.package);
        if (!entry.isObject()) {
            continue;
        }
        if (const char* operation = OperationOffered(info, entry, status)) {
            operations[operation] = getPackageBriefJson(entry);
            return true;
        }
        listed = true;
    }

    const auto [first, last] = source.forced.equal_range(info.package);
    for (auto rule = first; rule != last; ++rule) {
        if (info.Basic().Satisfies(rule->second.replaces)) {
            operations["forcereplaced"] = getPackageBriefJson(*rule->second.entry);
            return true;
        }
    }
    return listed;
}

const char* AvailableOperations::OperationOffered(const PackageInfo& info, const Json::Value& entry,
                                                  const std::string& status) const
{
    // A beta may take the place of a stable version only to mend it, and never on a release build of the OS.
    const bool abnormal = isAbnormalStatus(status);
    const bool toBeta = !info.beta && util::FlagMember(entry, "beta");
    const PackageBasicInfo offered(util::TextMember(entry, "package"), util::TextMember(entry, "version"));
    if ((toBeta && (!abnormal || isGMBuildPhase())) || !limits_.Admits(offered.name, offered.version)) {
        return nullptr;
    }
    if (info.Basic().compare(offered, PKG_VERSION_LT)) {
        return "upgrade";
    }
    return abnormal && info.Basic().compare(offered, PKG_VERSION_LE) ? "repair" : nullptr;
}

void DumpAvaiableOperation(const PackageInfo& info, const Json::Value& officialList,
                           const Json::Value& otherList, Json::Value& additional)
{
    AvailableOperations(officialList, otherList).Dump(info, additional);
}

} // namespace QUORPackageTool
